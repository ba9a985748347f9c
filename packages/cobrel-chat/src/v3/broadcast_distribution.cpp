/*
 * Builds, serializes, signs, verifies and opens sender-key distribution records, which hand one
 * sender device's broadcast chain state to a set of recipient devices.
 * prepare_sender_key_distribution encodes the state as a CBOR payload, seals it once for every
 * audience agreement key, attaches one wrap per device and signs the record's encoding without
 * field 9. accept_sender_key_distribution runs the other way: it checks version, wraps, audience
 * hash and signature, finds the local device's wrap, unseals the payload and requires the decoded
 * state to match the signed record header. The plaintext payload buffers are wiped on exit in both
 * directions.
 */
#include <algorithm>

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/sealed.hpp"
#include "velmora_crypto/v3/broadcast.hpp"

namespace velmora_crypto::v3::broadcast {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;

constexpr auto encoding = detail::encoding_error;
constexpr auto envelope = detail::envelope_error;

// Integer keys 0 to 4 in this order; decode_wrap reads the same keys with the same meaning.
Value encode_wrap(const BroadcastRecipientWrap& w) {
    return Value::map({
        cbor::entry(0, bytes_value(w.recipient_xid)),
        cbor::entry(1, text_value(w.recipient_device_id)),
        cbor::entry(2, bytes_value(w.recipient_agreement_public_key)),
        cbor::entry(3, bytes_value(w.ephemeral_public_key)),
        cbor::entry(4, bytes_value(w.wrapped_key)),
    });
}

// Failures are pushed into the caller's reader instead of being returned, so the caller sees them
// through outer.ok(); when that reports failure, the returned wrap may be default or partly filled
// and must be dropped.
BroadcastRecipientWrap decode_wrap(const Value& value, detail::FieldReader& outer) {
    auto map = cbor::as_map(value);
    if (!map) {
        outer.fail(std::move(map.error()));
        return {};
    }
    // The wrap gets its own reader over the inner map, and its first error is copied into outer at
    // the end.
    detail::FieldReader f(**map);
    BroadcastRecipientWrap w;
    w.recipient_xid = f.fixed<32>(0, "recipient_xid");
    w.recipient_device_id = f.text(1);
    w.recipient_agreement_public_key = f.fixed<32>(2, "recipient agreement public key");
    w.ephemeral_public_key = f.fixed<32>(3, "ephemeral public key");
    w.wrapped_key = f.bytes(4);
    if (!f.ok()) outer.fail(std::move(f.error()));
    return w;
}

// Rebuilds the audience from the wraps in wrap order, which prepare_sender_key_distribution fills
// in audience order, so the hash check in verify_distribution_signature sees the same device list
// the sender hashed.
std::vector<BroadcastAudienceDevice> audience_of(const SenderKeyDistributionRecord& r) {
    std::vector<BroadcastAudienceDevice> out;
    out.reserve(r.recipient_wraps.size());
    for (const auto& w : r.recipient_wraps)
        out.push_back({w.recipient_xid, w.recipient_device_id, w.recipient_agreement_public_key});
    return out;
}

}  // namespace

// With include_signature false this produces the exact bytes that are signed and verified; field 9
// is appended last only when a signature is also present.
Bytes encode_distribution(const SenderKeyDistributionRecord& r, bool include_signature) {
    cbor::Array wraps;
    wraps.reserve(r.recipient_wraps.size());
    for (const auto& w : r.recipient_wraps)
        wraps.push_back(encode_wrap(w));
    Map map{
        cbor::entry(0, Value::uint(r.version)),    cbor::entry(1, bytes_value(r.channel_id)),
        cbor::entry(2, bytes_value(r.sender_xid)), cbor::entry(3, text_value(r.sender_device_id)),
        cbor::entry(4, Value::uint(r.generation)), cbor::entry(5, bytes_value(r.audience_hash)),
        cbor::entry(6, bytes_value(r.ciphertext)), cbor::entry(7, Value::array(std::move(wraps))),
        cbor::entry(8, Value::uint(r.created_at)),
    };
    if (include_signature && r.signature) map.push_back(cbor::entry(9, bytes_value(*r.signature)));
    return cbor::encode(Value::map(std::move(map)));
}

Bytes SenderKeyDistributionRecord::to_cbor_data() const {
    return encode_distribution(*this, true);
}

std::expected<SenderKeyDistributionRecord, ChatError> SenderKeyDistributionRecord::from_cbor_data(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    // Keys 10 and 11 only appear in the chunked form, so a chunk is rejected here rather than read
    // as an incomplete whole record.
    if (f.has(10) || f.has(11))
        return encoding("sender-key distribution chunk must be decoded as a chunk");
    // Looks up key 7 directly so a missing wrap array fails with the lookup's own error before any
    // field is read.
    if (auto wraps = cbor::get(**map, 7); !wraps) return encoding(std::move(wraps.error()));
    SenderKeyDistributionRecord r;
    r.version = f.u64(0);
    r.channel_id = f.fixed<32>(1, "channel_id");
    r.sender_xid = f.fixed<32>(2, "sender_xid");
    r.sender_device_id = f.text(3);
    r.generation = f.u64(4);
    r.audience_hash = f.fixed<32>(5, "audience_hash");
    r.ciphertext = f.bytes(6);
    const Value* wraps = f.value(7);
    // The wraps are walked only if every earlier read succeeded, which also guarantees the wraps
    // pointer is usable; a non-array value records the error and the loop runs over an empty
    // array.
    if (f.ok()) {
        auto array = cbor::as_array(*wraps);
        if (!array) f.fail(std::move(array.error()));
        // The decoder already bounded the element count by the input's size.
        for (const auto& element : array ? **array : cbor::Array{}) {
            auto wrap = decode_wrap(element, f);
            // Stops at the first malformed wrap; its error is already in f.
            if (!f.ok()) break;
            r.recipient_wraps.push_back(std::move(wrap));
        }
    }
    r.created_at = f.u64(8);
    // The signature is optional on decode, but when present it must be exactly 64 bytes.
    if (f.has(9)) r.signature = f.fixed<64>(9, "distribution signature");
    // One check after all reads covers every field, since each read records its failure in f.
    if (!f.ok()) return encoding(std::move(f.error()));
    return r;
}

Bytes encode_sender_key_payload(const BroadcastSenderKeyState& s) {
    Value payload = Value::map({
        cbor::entry(0, bytes_value(s.channel_id)),
        cbor::entry(1, bytes_value(s.sender_xid)),
        cbor::entry(2, text_value(s.sender_device_id)),
        cbor::entry(3, Value::uint(s.generation)),
        cbor::entry(4, bytes_value(s.audience_hash)),
        cbor::entry(5, bytes_value(s.chain_key.span())),
    });
    // The guard wipes the CBOR tree that holds a copy of the chain key when this function returns;
    // the encoded bytes handed back are wiped by the caller, as prepare_sender_key_distribution
    // does.
    detail::WipeTree guard{payload};
    return cbor::encode(payload);
}

std::expected<BroadcastSenderKeyState, ChatError> decode_sender_key_payload(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    // Guards the decoded tree right after decoding, so its chain key copy is wiped on every return
    // path, including the error returns below.
    detail::WipeTree guard{*value};
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    BroadcastSenderKeyState s;
    s.channel_id = f.fixed<32>(0, "channel_id");
    s.sender_xid = f.fixed<32>(1, "sender_xid");
    s.sender_device_id = f.text(2);
    s.generation = f.u64(3);
    s.audience_hash = f.fixed<32>(4, "audience_hash");
    // Reads key 5 directly into the secret chain key field.
    f.secret(5, "chain_key", s.chain_key);
    if (!f.ok()) return encoding(std::move(f.error()));
    return s;
}

std::expected<SenderKeyDistributionRecord, ChatError> prepare_sender_key_distribution(
    const BroadcastSenderKeyState& state, std::span<const BroadcastAudienceDevice> audience,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    velmora_secret::RandomSource& random) {
    // An empty audience is refused before any hashing or sealing.
    if (audience.empty()) return envelope("broadcast audience must not be empty");
    if (auto ok = validate_audience_devices(audience); !ok)
        return std::unexpected(std::move(ok.error()));
    // The recomputed hash must equal the one stored in the state, so a state can only be
    // distributed to the audience it was created for.
    const auto hash = broadcast_audience_hash(audience);
    if (hash != state.audience_hash)
        return envelope("broadcast audience hash does not match sender-key state");
    auto payload = encode_sender_key_payload(state);
    velmora_secret::WipeOnExit wipe_payload(payload);
    std::vector<sealed::Key32> keys;
    keys.reserve(audience.size());
    for (const auto& d : audience)
        keys.push_back(d.agreement_public_key);
    // One ciphertext for all recipients; box->wraps lines up by index with keys and so with
    // audience, which the loop below relies on.
    auto box = sealed::seal_for_recipients(payload, keys, random);
    if (!box) return std::unexpected(std::move(box.error()));
    SenderKeyDistributionRecord r;
    r.channel_id = state.channel_id;
    r.sender_xid = state.sender_xid;
    r.sender_device_id = state.sender_device_id;
    r.generation = state.generation;
    r.audience_hash = hash;
    r.ciphertext = std::move(box->ciphertext);
    r.recipient_wraps.reserve(audience.size());
    for (std::size_t i = 0; i < audience.size(); ++i) {
        r.recipient_wraps.push_back(
            {audience[i].xid, audience[i].device_id, audience[i].agreement_public_key,
             box->wraps[i].ephemeral_public_key, std::move(box->wraps[i].wrapped_key)});
    }
    r.created_at = created_at;
    // The signature covers the encoding without field 9, the same bytes
    // verify_distribution_record_signature rebuilds.
    r.signature = velmora_crypto::detail::ed25519_sign(signing_seed, encode_distribution(r, false));
    return r;
}

SignatureCheck verify_distribution_record_signature(const SenderKeyDistributionRecord& record,
                                                    std::span<const std::uint8_t, 32> sender_key) {
    // A missing signature is reported as a distinct result, not as a bad signature.
    if (!record.signature) return SignatureCheck::missing();
    return detail::check_signature(sender_key, encode_distribution(record, false), record.signature,
                                   "bad sender device signing key: ");
}

std::expected<void, ChatError> verify_distribution_signature(
    const SenderKeyDistributionRecord& record, std::span<const std::uint8_t, 32> sender_key) {
    // Checks run in this order: version 3, at least one wrap, valid devices, audience hash
    // recomputed from the wraps, then the signature.
    if (record.version != 3)
        return envelope("unsupported sender-key distribution version " +
                        std::to_string(record.version));
    if (record.recipient_wraps.empty())
        return envelope("sender-key distribution must include recipient wraps");
    const auto audience = audience_of(record);
    if (auto ok = validate_audience_devices(audience); !ok)
        return std::unexpected(std::move(ok.error()));
    if (broadcast_audience_hash(audience) != record.audience_hash)
        return envelope("sender-key distribution audience hash does not match recipient wraps");
    return detail::require_valid(verify_distribution_record_signature(record, sender_key));
}

std::expected<BroadcastSenderKeyState, ChatError> accept_sender_key_distribution(
    const SenderKeyDistributionRecord& record, std::span<const std::uint8_t, 32> local_xid,
    std::string_view local_device_id, std::span<const std::uint8_t, 32> agreement_secret,
    std::span<const std::uint8_t, 32> agreement_public_key,
    std::span<const std::uint8_t, 32> sender_key) {
    if (auto ok = verify_distribution_signature(record, sender_key); !ok)
        return std::unexpected(std::move(ok.error()));
    // A wrap matches only when xid, device id and agreement public key all equal the local values,
    // so a wrap addressed to an older agreement key of the same device is not used.
    const auto it = std::find_if(
        record.recipient_wraps.begin(), record.recipient_wraps.end(), [&](const auto& w) {
            return std::ranges::equal(w.recipient_xid, local_xid) &&
                   w.recipient_device_id == local_device_id &&
                   std::ranges::equal(w.recipient_agreement_public_key, agreement_public_key);
        });
    if (it == record.recipient_wraps.end())
        return std::unexpected(
            ChatError::decryption_failed("no sender-key wrap for recipient device"));
    // Rebuilds a sealed message holding only the local wrap, which is all unsealing as one
    // recipient needs.
    sealed::SealedMessage box;
    box.ciphertext = record.ciphertext;
    box.wraps.push_back({it->wrapped_key, it->ephemeral_public_key});
    auto payload = sealed::unseal_as_recipient(box, agreement_secret, agreement_public_key);
    if (!payload) return std::unexpected(std::move(payload.error()));
    velmora_secret::WipeOnExit wipe_payload(*payload);
    auto state = decode_sender_key_payload(*payload);
    if (!state) return state;
    // Every header field of the decoded state must equal the signed record's, which ties the
    // unsealed chain key to the signed metadata.
    if (state->channel_id != record.channel_id || state->sender_xid != record.sender_xid ||
        state->sender_device_id != record.sender_device_id ||
        state->generation != record.generation || state->audience_hash != record.audience_hash)
        return envelope("sender-key payload does not match distribution metadata");
    return state;
}

}  // namespace velmora_crypto::v3::broadcast
