/*
 * Holds a broadcast sender's key chain: a 32-byte chain key and a sequence number that move
 * forward together, plus message keys kept for skipped sequence numbers. Message keys and the next
 * chain key are both HKDF outputs of the current chain key, told apart by their labels and bound
 * to the channel, generation and sequence. advance_sender_key_state moves the chain one step and
 * overwrites the old chain key, so a sequence's message key has to be derived before the chain
 * passes it. The audience helpers check a device list for repeats and reduce it to one hash that
 * does not depend on input order.
 */
#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_crypto::v3::broadcast {

namespace {

namespace cbor = velmora_dcbor;
using velmora_secret::SecretArray;

// The two labels give the two derivations different info, so from one chain key and seq they yield
// unrelated keys.
constexpr std::string_view kMessageKeyLabel = "chat.v3.broadcast.message-key";
constexpr std::string_view kChainNextLabel = "chat.v3.broadcast.chain-next";

using velmora_scale::put_bytes;
using velmora_scale::put_u64_be;

std::expected<SecretArray<32>, ChatError> derive(std::span<const std::uint8_t, 32> chain_key,
                                                 const Bytes& info) {
    auto key = velmora_crypto::detail::hkdf32(chain_key, info);
    // Any HKDF failure is reported as key_derivation_failed, carrying the inner error.
    if (!key) return std::unexpected(ChatError::key_derivation_failed(std::move(key.error())));
    return std::move(*key);
}

}  // namespace

BroadcastSenderKeyState BroadcastSenderKeyState::from_parts(
    const Key32& channel_id, const Key32& sender_xid, std::string sender_device_id,
    std::uint64_t generation, const Key32& audience_hash, std::uint64_t next_sender_seq,
    std::span<const std::uint8_t, 32> chain_key, std::vector<SkippedKey> skipped) {
    BroadcastSenderKeyState s;
    s.channel_id = channel_id;
    s.sender_xid = sender_xid;
    s.sender_device_id = std::move(sender_device_id);
    s.generation = generation;
    s.audience_hash = audience_hash;
    s.next_sender_seq = next_sender_seq;
    s.chain_key = SecretArray<32>(chain_key);
    // A seq listed twice keeps the key of its last entry.
    for (auto& k : skipped)
        s.skipped_message_keys.insert_or_assign(k.seq, std::move(k.key));
    return s;
}

BroadcastSenderKeyState::Parts BroadcastSenderKeyState::to_parts() const {
    Parts p;
    p.channel_id = channel_id;
    p.sender_xid = sender_xid;
    p.sender_device_id = sender_device_id;
    p.generation = generation;
    p.audience_hash = audience_hash;
    p.next_sender_seq = next_sender_seq;
    // Secrets are cloned, so the returned parts and this state own separate key copies.
    p.chain_key = chain_key.clone();
    p.skipped.reserve(skipped_message_keys.size());
    for (const auto& [seq, key] : skipped_message_keys)
        p.skipped.push_back({seq, key.clone()});
    return p;
}

// The copy goes through to_parts and from_parts, which clone each secret along the way.
BroadcastSenderKeyState BroadcastSenderKeyState::clone() const {
    auto p = to_parts();
    return from_parts(p.channel_id, p.sender_xid, std::move(p.sender_device_id), p.generation,
                      p.audience_hash, p.next_sender_seq, p.chain_key.span(), std::move(p.skipped));
}

std::expected<void, ChatError> validate_audience_devices(
    std::span<const BroadcastAudienceDevice> audience) {
    // A set, so a hostile audience of many entries costs n log n, not n².
    std::set<std::pair<Key32, std::string_view>> seen;
    for (const auto& d : audience) {
        // The views point into audience, which outlives the set. Entries clash on xid and device
        // id alone, so two entries that differ only in agreement key are still duplicates.
        if (!seen.emplace(d.xid, d.device_id).second)
            return detail::envelope_error("duplicate broadcast audience device " + d.device_id);
    }
    return {};
}

Key32 broadcast_audience_hash(std::span<const BroadcastAudienceDevice> audience) {
    std::vector<const BroadcastAudienceDevice*> sorted;
    sorted.reserve(audience.size());
    for (const auto& d : audience)
        sorted.push_back(&d);
    // Sorting makes the hash independent of input order: [B, A] and [A, B] hash alike. Duplicates
    // are not removed, so a repeated device changes the hash.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        // std::string orders like memcmp, a prefix first.
        return std::tie(a->xid, a->device_id, a->agreement_public_key) <
               std::tie(b->xid, b->device_id, b->agreement_public_key);
    });
    cbor::Array items;
    items.reserve(sorted.size());
    for (const auto* d : sorted) {
        items.push_back(cbor::Value::map({
            cbor::entry(0, detail::bytes_value(d->xid)),
            cbor::entry(1, detail::text_value(d->device_id)),
            cbor::entry(2, detail::bytes_value(d->agreement_public_key)),
        }));
    }
    // SHA-256 of the encoded array of {0: xid, 1: device id, 2: agreement key} maps.
    return primitives::sha256(cbor::encode(cbor::Value::array(std::move(items))));
}

std::expected<SecretArray<32>, ChatError> derive_message_key_material(
    const BroadcastSenderKeyState& state, std::uint64_t seq,
    std::span<const std::uint8_t, 32> chain_key) {
    Bytes info;
    // The reserve covers the label, two 32-byte ids, the device id and two 8-byte integers.
    info.reserve(kMessageKeyLabel.size() + 64 + state.sender_device_id.size() + 16);
    put_bytes(info, velmora_crypto::detail::bytes_of(kMessageKeyLabel));
    put_bytes(info, state.channel_id);
    put_bytes(info, state.sender_xid);
    put_bytes(info, velmora_crypto::detail::bytes_of(state.sender_device_id));
    put_u64_be(info, state.generation);
    put_u64_be(info, seq);
    return derive(chain_key, info);
}

std::expected<SecretArray<32>, ChatError> derive_next_chain_key(
    const BroadcastSenderKeyState& state, std::uint64_t seq,
    std::span<const std::uint8_t, 32> chain_key) {
    Bytes info;
    // Unlike the message key, the chain step binds only channel, generation and seq, not the
    // sender's xid or device.
    info.reserve(kChainNextLabel.size() + 32 + 16);
    put_bytes(info, velmora_crypto::detail::bytes_of(kChainNextLabel));
    put_bytes(info, state.channel_id);
    put_u64_be(info, state.generation);
    put_u64_be(info, seq);
    return derive(chain_key, info);
}

std::expected<void, ChatError> advance_sender_key_state(BroadcastSenderKeyState& state) {
    // Refusing at the maximum keeps the increment below from wrapping to 0 and repeating seq 0's
    // keys.
    if (state.next_sender_seq == std::numeric_limits<std::uint64_t>::max())
        return detail::envelope_error("broadcast sender sequence overflow");
    auto next = derive_next_chain_key(state, state.next_sender_seq, state.chain_key.span());
    if (!next) return std::unexpected(std::move(next.error()));
    // The chain key and seq change only after a successful derivation; on failure the state stays
    // as it was. Example: at seq 4 the new key is derived with 4 in its info, and the state then
    // holds seq 5.
    state.chain_key = std::move(*next);
    ++state.next_sender_seq;
    return {};
}

}  // namespace velmora_crypto::v3::broadcast
