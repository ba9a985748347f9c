/*
 * Builds the per-device state of a direct-message session from an init record, with one
 * constructor for each side. Both sides build their ratchet context from the same record fields.
 * The initiator and the recipient therefore bootstrap from identical room, xid and device values,
 * and they differ only in the side flag and in which ids go into the local and remote slots. The
 * state also carries a generation counter that callers advance one step at a time, and it can be
 * deep-copied with clone.
 */
#include "velmora_crypto/v3/session.hpp"

#include <limits>

#include "record_fields.hpp"
#include "velmora_crypto/x3dh.hpp"

namespace velmora_crypto::v3::session {

namespace {

constexpr auto envelope = detail::envelope_error;

ratchet::RatchetContext context_of(const dm::DmInitRecord& record) {
    return {record.room_id, record.sender_xid, record.sender_device_id, record.recipient_xid,
            record.recipient_device_id};
}

// The session of one side of an init: the initiator is the record's sender.
DmSessionState side_of(const dm::DmInitRecord& record, ratchet::V3RatchetState ratchet,
                       bool recipient) {
    // Fields not set here, such as epoch_id and the next sequence numbers, keep their default
    // values.
    DmSessionState s;
    s.local_device_id = recipient ? record.recipient_device_id : record.sender_device_id;
    s.remote_device_id = recipient ? record.sender_device_id : record.recipient_device_id;
    s.room_id = record.room_id;
    s.local_xid = recipient ? record.recipient_xid : record.sender_xid;
    s.remote_xid = recipient ? record.sender_xid : record.recipient_xid;
    s.ratchet = std::move(ratchet);
    s.created_at = record.created_at;
    // Role 0 is the initiator, who is the record's sender, and 1 is the recipient. The storage
    // decoder refuses any other role.
    s.role = recipient ? 1 : 0;
    return s;
}

}  // namespace

std::expected<DmSessionState, ChatError> DmSessionState::from_initiator(
    const dm::DmInitRecord& record, std::span<const std::uint8_t, 32> local_signing_key,
    velmora_secret::SecretArray<32> shared_secret) {
    // The record is checked against the local signing key before any of its fields are used.
    if (auto ok = dm::verify_dm_init_record(record, local_signing_key); !ok)
        return std::unexpected(std::move(ok.error()));
    // The room id is an HKDF of the shared secret. A secret from a different handshake gives a
    // different id and is refused here, before any ratchet is built.
    if (x3dh::derive_room_id(shared_secret.span()) != record.room_id)
        return envelope("initiator shared secret does not match dm init room_id");
    // false selects the initiator side. from_recipient passes true with a context built from the
    // same record.
    auto ratchet = ratchet::V3RatchetState::bootstrap_symmetric_v1(shared_secret.span(), false,
                                                                   context_of(record));
    if (!ratchet) return std::unexpected(std::move(ratchet.error()));
    return side_of(record, std::move(*ratchet), false);
}

std::expected<DmSessionState, ChatError> DmSessionState::from_recipient(
    const dm::DmInitRecord& record, dm::AcceptedDmInit accepted) {
    // The accepted init must name the same room as the record. Its shared secret then seeds the
    // recipient side.
    if (accepted.room_id != record.room_id)
        return envelope("accepted dm init room_id does not match record");
    auto context = context_of(record);
    context.room_id = accepted.room_id;
    auto ratchet = ratchet::V3RatchetState::bootstrap_symmetric_v1(accepted.shared_secret.span(),
                                                                   true, context);
    if (!ratchet) return std::unexpected(std::move(ratchet.error()));
    return side_of(record, std::move(*ratchet), true);
}

std::expected<void, ChatError> DmSessionState::advance_state_generation() {
    // Refuses at the maximum instead of wrapping. At 2^64-1 the call fails and the generation
    // stays unchanged, so a stored generation never returns to zero.
    if (state_generation == std::numeric_limits<std::uint64_t>::max())
        return envelope("session state generation overflow");
    ++state_generation;
    return {};
}

DmSessionState DmSessionState::clone() const {
    // Copies each field, and copies the ratchet through its own clone().
    DmSessionState c;
    c.local_device_id = local_device_id;
    c.remote_device_id = remote_device_id;
    c.room_id = room_id;
    c.local_xid = local_xid;
    c.remote_xid = remote_xid;
    c.epoch_id = epoch_id;
    c.ratchet = ratchet.clone();
    c.next_send_seq = next_send_seq;
    c.next_receive_seq = next_receive_seq;
    c.state_generation = state_generation;
    c.created_at = created_at;
    c.role = role;
    return c;
}

}  // namespace velmora_crypto::v3::session
