#pragma once
// The pairwise state of one direct-message conversation between a local and a remote device:
// both identities, the room id, the symmetric ratchet and its counters.
//
// Thread: a plain value; changed only through its owner's exclusive reference.
// Secrets: the ratchet's keys are wiped on release; constructors wipe the shared secret they
// take over, on success and on failure.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/ratchet.hpp"

namespace velmora_crypto::v3::session {

using Key32 = std::array<std::uint8_t, 32>;

struct DmSessionState {
    std::string local_device_id;
    std::string remote_device_id;
    Key32 room_id{};
    Key32 local_xid{};
    Key32 remote_xid{};
    std::uint64_t epoch_id = 0;
    ratchet::V3RatchetState ratchet;
    std::uint64_t next_send_seq = 0;     // follows ratchet.send_seq
    std::uint64_t next_receive_seq = 0;  // follows ratchet.receive_seq
    std::uint64_t state_generation = 0;  // one more on every successful encrypt or decrypt
    std::uint64_t created_at = 0;
    std::uint8_t role = 0;  // 0 initiator, 1 recipient

    // Returns: the initiator's session from its own signed init and the X3DH secret.
    // Errors: those of verify_dm_init_record; InvalidEnvelope "initiator shared secret does
    // not match dm init room_id".
    static std::expected<DmSessionState, ChatError> from_initiator(
        const dm::DmInitRecord& record, std::span<const std::uint8_t, 32> local_signing_key,
        velmora_secret::SecretArray<32> shared_secret);
    // Returns: the recipient's session from an accepted init. Error: InvalidEnvelope "accepted dm
    // init room_id does not match record".
    static std::expected<DmSessionState, ChatError> from_recipient(const dm::DmInitRecord& record,
                                                                   dm::AcceptedDmInit accepted);

    // Error: InvalidEnvelope "session state generation overflow" (nothing changes).
    std::expected<void, ChatError> advance_state_generation();

    // Returns: a deep copy (its own wiping key buffers).
    DmSessionState clone() const;
    bool operator==(const DmSessionState&) const = default;
};

}  // namespace velmora_crypto::v3::session
