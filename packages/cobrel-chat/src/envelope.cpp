/*
 * Encodes and decodes chat envelopes as dCBOR maps keyed by small integers, and checks their
 * signatures. signable_map lays out keys 0 to 10 and full_map adds the signature under key 11;
 * encode, signable_bytes and to_cbor all build from these two, so the signed bytes are the
 * envelope without its signature. decode reads the same keys back through helpers that turn any
 * lookup or type error into invalid_envelope, while bytes that do not parse at all give
 * invalid_encoding. verify re-encodes the decoded fields and checks the Ed25519 signature over
 * them.
 */
#include "velmora_crypto/envelope.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "velmora_ed25519/ed25519.hpp"
#include "velmora_text/format.hpp"

namespace velmora_crypto::envelope {
namespace {

namespace cbor = velmora_dcbor;

ChatError structural(std::string text) {
    return ChatError::invalid_envelope(std::move(text));
}

std::expected<const cbor::Value*, ChatError> field(const cbor::Map& map, std::uint64_t key) {
    auto v = cbor::get(map, key);
    if (!v) return std::unexpected(structural(std::move(v.error())));
    return *v;
}

std::expected<Bytes, ChatError> extract_bytes(const cbor::Map& map, std::uint64_t key) {
    auto v = cbor::get_bytes(map, key);
    if (!v) return std::unexpected(structural(std::move(v.error())));
    return Bytes(v->begin(), v->end());
}

// Fails when the key is absent, is not a byte string or has the wrong length; a 31-byte room_id
// gives "room_id must be 32 bytes, got 31".
std::expected<Bytes, ChatError> extract_fixed_bytes(const cbor::Map& map, std::uint64_t key,
                                                    std::size_t length, std::string_view name) {
    auto v = extract_bytes(map, key);
    // A lookup error from extract_bytes passes through unchanged.
    if (v && v->size() != length)
        return std::unexpected(
            structural(velmora_text::fmt("{} must be {} bytes, got {}", name, length, v->size())));
    return v;
}

std::expected<std::uint64_t, ChatError> extract_u64(const cbor::Map& map, std::uint64_t key) {
    auto v = cbor::get_u64(map, key);
    if (!v) return std::unexpected(structural(std::move(v.error())));
    return *v;
}

// Key 5 must hold an array of [sender bytes, seq] pairs; the parents come back in wire order, with
// no resorting and no duplicate check.
std::expected<std::vector<CausalParent>, ChatError> decode_causal_parents(const cbor::Map& map) {
    auto list = field(map, 5);
    if (!list) return std::unexpected(std::move(list.error()));
    auto items = cbor::as_array(**list);
    if (!items) return std::unexpected(structural(std::move(items.error())));
    std::vector<CausalParent> parents;
    parents.reserve((*items)->size());
    for (const auto& item : **items) {
        auto pair = cbor::as_array(item);
        if (!pair) return std::unexpected(structural(std::move(pair.error())));
        if ((*pair)->size() != 2)
            return std::unexpected(structural(velmora_text::fmt(
                "causal parent must be a 2-element array, got {}", (*pair)->size())));
        auto sender = cbor::as_bytes((**pair)[0]);
        if (!sender) return std::unexpected(structural(std::move(sender.error())));
        auto seq = cbor::as_u64((**pair)[1]);
        if (!seq) return std::unexpected(structural(std::move(seq.error())));
        parents.push_back(CausalParent{Bytes(sender->begin(), sender->end()), *seq});
    }
    return parents;
}

// Leaves out the signature so that it can cover every other field.
cbor::Map signable_map(const ChatEnvelope& e) {
    cbor::Map m;
    m.reserve(12);
    m.push_back(cbor::entry(0, cbor::Value::bytes(e.envelope_id)));
    m.push_back(cbor::entry(1, cbor::Value::bytes(e.room_id)));
    m.push_back(cbor::entry(2, cbor::Value::bytes(e.sender_id)));
    m.push_back(cbor::entry(3, cbor::Value::uint(e.sender_seq)));
    m.push_back(cbor::entry(4, cbor::Value::bytes(e.prev_sender_hash)));
    m.push_back(cbor::entry(5, encode_causal_parents(e.causal_parents)));
    m.push_back(cbor::entry(6, cbor::Value::uint(e.epoch)));
    m.push_back(cbor::entry(7, cbor::Value::uint(e.opaque_7)));
    m.push_back(cbor::entry(8, cbor::Value::bytes(e.ciphertext)));
    m.push_back(cbor::entry(9, cbor::Value::uint(e.created_at)));
    m.push_back(cbor::entry(10, cbor::Value::uint(e.expires_at)));
    return m;
}

cbor::Map full_map(const ChatEnvelope& e) {
    auto m = signable_map(e);
    m.push_back(cbor::entry(11, cbor::Value::bytes(e.signature)));
    return m;
}

}  // namespace

cbor::Value encode_causal_parents(const std::vector<CausalParent>& parents) {
    // Sorts references, so the caller's vector is left untouched.
    std::vector<std::reference_wrapper<const CausalParent>> sorted(parents.begin(), parents.end());
    // Orders by sender bytes, then seq, so the same set of parents encodes and signs the same
    // whatever order it was stored in; (B,1),(A,9),(A,2) becomes (A,2),(A,9),(B,1). Duplicates
    // stay.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CausalParent& a, const CausalParent& b) {
                         if (const int c = cbor::compare_bytes(a.sender, b.sender); c != 0)
                             return c < 0;
                         return a.seq < b.seq;
                     });
    cbor::Array out;
    out.reserve(sorted.size());
    for (const CausalParent& p : sorted)
        out.push_back(cbor::Value::array({cbor::Value::bytes(p.sender), cbor::Value::uint(p.seq)}));
    return cbor::Value::array(std::move(out));
}

std::expected<Bytes, ChatError> ChatEnvelope::encode() const {
    auto bytes = cbor::encode(cbor::Value::map(full_map(*this)));
    // The limit applies to the full encoding, signature included; signable_bytes applies none.
    if (bytes.size() > kMaxEnvelopeBytes)
        return std::unexpected(ChatError::envelope_too_large(bytes.size(), kMaxEnvelopeBytes));
    return bytes;
}

Bytes ChatEnvelope::signable_bytes() const {
    return cbor::encode(cbor::Value::map(signable_map(*this)));
}

cbor::Value ChatEnvelope::to_cbor() && {
    return cbor::Value::map(full_map(*this));
}

std::expected<ChatEnvelope, ChatError> ChatEnvelope::decode(std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return std::unexpected(ChatError::invalid_encoding(std::move(value.error())));
    auto map_or = cbor::as_map(*value);
    if (!map_or) return std::unexpected(structural(std::move(map_or.error())));
    const cbor::Map& m = **map_or;

    ChatEnvelope e;
    // Moves a successful value into its field, or hands back the error.
    auto take = [](auto&& result, auto& into) -> std::expected<void, ChatError> {
        if (!result) return std::unexpected(std::move(result.error()));
        into = std::move(*result);
        return {};
    };
    std::expected<void, ChatError> step;
    // The || chain stops at the first failing field and returns its error, so a missing room_id is
    // reported without reading later keys; key 4 is read before key 3. The signature may have any
    // length here, since verify rejects lengths other than 64.
    if (!(step = take(extract_fixed_bytes(m, 0, 16, "envelope_id"), e.envelope_id)) ||
        !(step = take(extract_fixed_bytes(m, 1, 32, "room_id"), e.room_id)) ||
        !(step = take(extract_fixed_bytes(m, 2, 32, "sender_id"), e.sender_id)) ||
        !(step = take(extract_fixed_bytes(m, 4, 32, "prev_sender_hash"), e.prev_sender_hash)) ||
        !(step = take(extract_u64(m, 3), e.sender_seq)) ||
        !(step = take(decode_causal_parents(m), e.causal_parents)) ||
        !(step = take(extract_u64(m, 6), e.epoch)) ||
        !(step = take(extract_u64(m, 7), e.opaque_7)) ||
        !(step = take(extract_bytes(m, 8), e.ciphertext)) ||
        !(step = take(extract_u64(m, 9), e.created_at)) ||
        !(step = take(extract_u64(m, 10), e.expires_at)) ||
        !(step = take(extract_bytes(m, 11), e.signature)))
        return std::unexpected(std::move(step.error()));
    return e;
}

std::expected<void, ChatError> ChatEnvelope::verify(
    std::span<const std::uint8_t, 32> verifying_key) const {
    // Checked first because the fixed-extent span below needs exactly 64 bytes.
    if (signature.size() != 64) return std::unexpected(ChatError::invalid_signature());
    // The message is rebuilt from the decoded fields, not taken from the received bytes, so the
    // check passes only if this re-encoding matches the bytes the signer signed.
    const auto message = signable_bytes();
    if (!velmora_ed25519::verify(verifying_key, message,
                                 std::span<const std::uint8_t, 64>(signature.data(), 64)))
        return std::unexpected(ChatError::invalid_signature());
    return {};
}

}  // namespace velmora_crypto::envelope
