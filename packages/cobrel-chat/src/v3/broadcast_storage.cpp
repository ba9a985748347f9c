/*
 * Serializes a broadcast sender-key state into a versioned CBOR map and reads it back, and
 * computes a commitment over the stored bytes. Keys 1 to 7 hold the state's fields and key 8 holds
 * the skipped message keys as an array of {0: seq, 1: key} maps. Decoding rebuilds the state field
 * by field and fails as a whole on any bad field or element.
 */
#include "velmora_crypto/v3/broadcast_storage.hpp"

#include "record_fields.hpp"
#include "velmora_crypto/v3/storage.hpp"

namespace velmora_crypto::v3::storage {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Value;
using detail::bytes_value;

cbor::Value encode_broadcast_skipped_key(std::uint64_t seq, std::span<const std::uint8_t, 32> key) {
    return Value::map({cbor::entry(0, Value::uint(seq)), cbor::entry(1, bytes_value(key))});
}

}  // namespace

std::vector<std::uint8_t> encode_broadcast_sender_key_state(
    const broadcast::BroadcastSenderKeyState& s) {
    cbor::Array skipped;
    skipped.reserve(s.skipped_message_keys.size());
    for (const auto& [seq, key] : s.skipped_message_keys)
        skipped.push_back(encode_broadcast_skipped_key(seq, key.span()));
    // Key 0 is the format version; decoding accepts only 1.
    Value stored = Value::map({
        cbor::entry(0, Value::uint(1)),
        cbor::entry(1, bytes_value(s.channel_id)),
        cbor::entry(2, bytes_value(s.sender_xid)),
        cbor::entry(3, detail::text_value(s.sender_device_id)),
        cbor::entry(4, Value::uint(s.generation)),
        cbor::entry(5, bytes_value(s.audience_hash)),
        cbor::entry(6, Value::uint(s.next_sender_seq)),
        cbor::entry(7, bytes_value(s.chain_key.span())),
        cbor::entry(8, Value::array(std::move(skipped))),
    });
    // The guard is tied to the value tree that holds the chain key and skipped keys in plain form,
    // for the rest of this function.
    detail::WipeTree guard{stored};
    return cbor::encode(stored);
}

std::expected<broadcast::BroadcastSenderKeyState, ChatError> decode_broadcast_sender_key_state(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return detail::encoding_error(std::move(value.error()));
    detail::WipeTree guard{*value};
    auto map = cbor::as_map(*value);
    if (!map) return detail::encoding_error(std::move(map.error()));
    detail::FieldReader f(**map);
    const auto version = f.u64(0);
    // The version is compared only if it was read, so a missing version reports the read fault
    // instead.
    if (f.ok() && version != 1)
        f.fail("unsupported chat v3 broadcast sender-key state version " + std::to_string(version));
    broadcast::BroadcastSenderKeyState s;
    s.channel_id = f.fixed<32>(1, "channel_id");
    s.sender_xid = f.fixed<32>(2, "sender_xid");
    s.sender_device_id = f.text(3);
    s.generation = f.u64(4);
    s.audience_hash = f.fixed<32>(5, "audience_hash");
    s.next_sender_seq = f.u64(6);
    f.secret(7, "chain_key", s.chain_key);
    // Key 8 is optional; without it the state has no skipped keys. It is not read once an earlier
    // field has failed.
    if (f.ok() && f.has(8)) {
        auto array = cbor::get_array(**map, 8);
        if (!array) f.fail(std::move(array.error()));
        // If key 8 is not an array, the fault is recorded and an empty array is walked instead.
        for (const auto& element : array ? **array : cbor::Array{}) {
            auto entry = cbor::as_map(element);
            if (!entry) {
                f.fail(std::move(entry.error()));
                break;
            }
            detail::FieldReader e(**entry);
            const auto seq = e.u64(0);
            velmora_secret::SecretArray<32> key;
            e.secret(1, "broadcast_skipped.message_key", key);
            // The first bad element stops the loop, and its fault becomes the fault of the whole
            // decode.
            if (!e.ok()) {
                f.fail(std::move(e.error()));
                break;
            }
            // A seq that appears twice keeps its last key.
            s.skipped_message_keys.insert_or_assign(seq, std::move(key));
        }
    }
    if (!f.ok()) return detail::encoding_error(std::move(f.error()));
    return s;
}

std::array<std::uint8_t, 32> broadcast_sender_key_state_commitment(
    std::span<const std::uint8_t> stored) {
    // This is the same commitment used for stored DM session states, taken over the stored bytes
    // as given.
    return state_commitment(stored);
}

}  // namespace velmora_crypto::v3::storage
