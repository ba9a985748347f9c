#pragma once
// The symmetric ratchet of a direct-message session: a root key and one chain key per
// direction, bootstrapped from the X3DH secret; each chain steps forward by a one-way
// derivation after every message, with one message key per position. No DH step follows.
//
// Thread: plain values; changed only through the owner's exclusive reference.
// Secrets: every key lives in a wiping buffer; message and chain keys handed out are too.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "velmora_crypto/error.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::v3::ratchet {

using velmora_secret::SecretArray;

// The identities every derivation is bound to; the initiator always comes first.
struct RatchetContext {
    std::span<const std::uint8_t, 32> room_id;
    std::span<const std::uint8_t, 32> initiator_xid;
    std::string_view initiator_device_id;
    std::span<const std::uint8_t, 32> recipient_xid;
    std::string_view recipient_device_id;
};

struct V3RatchetState {
    SecretArray<32> root_key;
    SecretArray<32> send_chain_key;     // this side's outgoing chain
    SecretArray<32> receive_chain_key;  // the other side's chain
    std::uint64_t send_seq = 0;         // position of the next outgoing message
    std::uint64_t receive_seq = 0;      // position of the next incoming message

    // Root from the shared secret, then the two direction chains from the root.
    // Returns: the state at positions 0.
    // Errors: KeyDerivationFailed "ratchet derive failed: {}".
    static std::expected<V3RatchetState, ChatError> bootstrap_symmetric_v1(
        std::span<const std::uint8_t, 32> shared_secret, bool local_is_recipient,
        const RatchetContext& context);

    // Replace the chain key by its successor and count one position. The overflow is checked
    // first, so a failed step changes nothing.
    // Errors: InvalidEnvelope "send sequence overflow" / "receive sequence overflow";
    // KeyDerivationFailed "chain key advance failed: {}".
    std::expected<void, ChatError> advance_send_chain();
    std::expected<void, ChatError> advance_receive_chain();

    // Returns: a deep copy in its own wiping buffers. (operator== compares keys with
    // sodium_memcmp.)
    V3RatchetState clone() const;
    friend bool operator==(const V3RatchetState& a, const V3RatchetState& b);
};

// HKDF-SHA-256 (no salt, 32 bytes) of `input` with the info: label, room id, initiator XID,
// initiator device id, recipient XID, recipient device id and extra, each preceded by its
// length as 4 bytes little-endian. Returns: the secret. Errors: KeyDerivationFailed "ratchet
// derive failed: {}".
std::expected<SecretArray<32>, ChatError> derive_secret(std::span<const std::uint8_t, 32> input,
                                                        std::string_view label,
                                                        const RatchetContext& context,
                                                        std::string_view extra);

// Returns: the successor of the chain key held at position `seq`. Errors: KeyDerivationFailed
// "chain key advance failed: {}".
std::expected<SecretArray<32>, ChatError> derive_chain_key(
    std::span<const std::uint8_t, 32> chain_key, std::uint64_t seq);
// Returns: the message key of position `seq`, from the chain key held at that position.
// Errors: KeyDerivationFailed "message key derive failed: {}".
std::expected<SecretArray<32>, ChatError> derive_message_key(
    std::span<const std::uint8_t, 32> chain_key, std::uint64_t seq);

}  // namespace velmora_crypto::v3::ratchet
