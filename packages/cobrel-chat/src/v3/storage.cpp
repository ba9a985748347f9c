/*
 * Serializes a direct-message session state to dCBOR and back. The outer map holds version 1 under
 * key 0 and the session fields under keys 1-10, with the ratchet as a nested map under key 9 that
 * holds algorithm 0 under its own key 0. Decoding reads every field through one FieldReader, so
 * the caller sees the first fault in read order. Both directions wipe the byte strings of their
 * intermediate value tree, which holds copies of the keys. state_commitment hashes the encoded
 * bytes.
 */
#include "velmora_crypto/v3/storage.hpp"

#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"

namespace velmora_crypto::v3::storage {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;

constexpr auto encoding = detail::encoding_error;

// Any fault is reported into the outer reader instead of being returned, so a bad ratchet map
// becomes the session decoder's single error. On a fault the returned state is only partly filled,
// and the caller discards it.
ratchet::V3RatchetState decode_ratchet(const Value& value, detail::FieldReader& outer) {
    auto map = cbor::as_map(value);
    if (!map) {
        outer.fail(std::move(map.error()));
        return {};
    }
    detail::FieldReader f(**map);
    const auto algorithm = f.u64(0);
    // Checked only when the read succeeded. A missing key 0 keeps the reader's own message instead
    // of a version text for the zero value.
    if (f.ok() && algorithm != 0)
        f.fail("unsupported v3 ratchet algorithm " + std::to_string(algorithm));
    ratchet::V3RatchetState r;
    f.secret(1, "root_key", r.root_key);
    f.secret(2, "send_chain_key", r.send_chain_key);
    f.secret(3, "receive_chain_key", r.receive_chain_key);
    r.send_seq = f.u64(4);
    r.receive_seq = f.u64(5);
    // The caller runs this only while the outer reader holds no fault, so this inner error becomes
    // the one that is reported.
    if (!f.ok()) outer.fail(std::move(f.error()));
    return r;
}

using detail::WipeTree;

}  // namespace

Bytes encode_dm_session_state(const session::DmSessionState& s) {
    const auto& r = s.ratchet;
    // Algorithm 0 under key 0 is the only value decode_ratchet accepts.
    Value ratchet = Value::map({
        cbor::entry(0, Value::uint(0)),
        cbor::entry(1, bytes_value(r.root_key.span())),
        cbor::entry(2, bytes_value(r.send_chain_key.span())),
        cbor::entry(3, bytes_value(r.receive_chain_key.span())),
        cbor::entry(4, Value::uint(r.send_seq)),
        cbor::entry(5, Value::uint(r.receive_seq)),
    });
    // Key 0 holds version 1, and the decoder refuses any other number.
    Value stored = Value::map({
        cbor::entry(0, Value::uint(1)),
        cbor::entry(1, Value::uint(s.role)),
        cbor::entry(2, bytes_value(s.room_id)),
        cbor::entry(3, bytes_value(s.local_xid)),
        cbor::entry(4, text_value(s.local_device_id)),
        cbor::entry(5, bytes_value(s.remote_xid)),
        cbor::entry(6, text_value(s.remote_device_id)),
        cbor::entry(7, Value::uint(s.epoch_id)),
        cbor::entry(8, Value::uint(s.created_at)),
        cbor::entry(9, std::move(ratchet)),
        cbor::entry(10, Value::uint(s.state_generation)),
    });
    // The keys were copied into the value tree; wipe those copies before it is freed.
    WipeTree guard{stored};
    // The return value is built before the guard's destructor runs. Encoding sees the keys first,
    // and the wipe happens afterwards.
    return cbor::encode(stored);
}

std::expected<session::DmSessionState, ChatError> decode_dm_session_state(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    // Every return from here on, success or error, wipes the byte strings of the decoded tree.
    WipeTree guard{*value};
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    const auto version = f.u64(0);
    // Example: a stored version 2 fails here with "unsupported chat v3 session state version 2",
    // and every later read then gives a zero value.
    if (f.ok() && version != 1)
        f.fail("unsupported chat v3 session state version " + std::to_string(version));
    const auto role = f.u64(1);
    // Roles above 1 are refused, so the narrowing cast below never truncates a value that was
    // accepted.
    if (f.ok() && role > 1) f.fail("unsupported dm session role " + std::to_string(role));
    session::DmSessionState s;
    s.role = static_cast<std::uint8_t>(role);
    // The ratchet is read before the other fields. A fault inside key 9 is therefore reported
    // ahead of a bad room_id or device id.
    const Value* ratchet = f.value(9);
    // value() gives nullptr after a fault, which is why the dereference sits behind ok().
    if (f.ok()) s.ratchet = decode_ratchet(*ratchet, f);
    s.room_id = f.fixed<32>(2, "room_id");
    s.local_xid = f.fixed<32>(3, "local_xid");
    s.local_device_id = f.text(4);
    s.remote_xid = f.fixed<32>(5, "remote_xid");
    s.remote_device_id = f.text(6);
    s.epoch_id = f.u64(7);
    s.state_generation = f.u64(10);
    s.created_at = f.u64(8);
    // Key 8 is read after key 10. The order of the reads, not the key numbers, decides which error
    // comes back.
    if (!f.ok()) return encoding(std::move(f.error()));
    // The next sequence numbers are not stored. They are rebuilt from the ratchet's send and
    // receive counters.
    s.next_send_seq = s.ratchet.send_seq;
    s.next_receive_seq = s.ratchet.receive_seq;
    return s;
}

// SHA-256 over the exact stored bytes, so changing any single byte changes the commitment.
std::array<std::uint8_t, 32> state_commitment(std::span<const std::uint8_t> stored) {
    return primitives::sha256(stored);
}

}  // namespace velmora_crypto::v3::storage
