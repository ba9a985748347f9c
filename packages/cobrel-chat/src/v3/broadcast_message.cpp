/*
 * Encodes, encrypts, signs, verifies and decrypts broadcast message records under a sender-key
 * chain. A message at sender_seq n is sealed with ChaCha20-Poly1305 using a key derived from the
 * chain at n, a nonce hashed from channel, generation and n, and the record's metadata encoding
 * (no ciphertext, no signature) as associated data; the sender then advances its chain and signs
 * the encoding without the signature. The receiver checks header, sequence and signature against
 * its state, then either uses a kept skipped key or walks a copy of the chain forward to n,
 * committing the new chain and the keys for skipped numbers only after the message opens.
 */
#include <algorithm>
#include <limits>

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast.hpp"

namespace velmora_crypto::v3::broadcast {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;
using velmora_secret::SecretArray;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
constexpr auto encoding = detail::encoding_error;
constexpr auto envelope = detail::envelope_error;

// With with_ciphertext false, field 8 is left out to form the associated data; fields 9 and 10 are
// always written, and the signature comes last and only when asked for and present.
Bytes encode(const BroadcastMessageRecord& r, bool with_ciphertext, bool with_signature) {
    Map map{
        cbor::entry(0, Value::uint(r.version)),
        cbor::entry(1, Value::uint(r.kind)),
        cbor::entry(2, bytes_value(r.channel_id)),
        cbor::entry(3, bytes_value(r.sender_xid)),
        cbor::entry(4, text_value(r.sender_device_id)),
        cbor::entry(5, Value::uint(r.generation)),
        cbor::entry(6, Value::uint(r.sender_seq)),
        cbor::entry(7, bytes_value(r.audience_hash)),
    };
    if (with_ciphertext) map.push_back(cbor::entry(8, bytes_value(r.ciphertext)));
    map.push_back(cbor::entry(9, Value::uint(r.created_at)));
    map.push_back(cbor::entry(10, Value::uint(r.expires_at)));
    if (with_signature && r.signature) map.push_back(cbor::entry(11, bytes_value(*r.signature)));
    return cbor::encode(Value::map(std::move(map)));
}

std::unexpected<ChatError> stale(std::uint64_t seq) {
    return envelope("broadcast sender_seq " + std::to_string(seq) +
                    " was already received or skipped");
}

}  // namespace

Bytes encode_message(const BroadcastMessageRecord& record, bool include_signature) {
    return encode(record, true, include_signature);
}

Bytes encode_message_metadata(const BroadcastMessageRecord& record) {
    return encode(record, false, false);
}

Bytes BroadcastMessageRecord::to_cbor_data() const {
    return encode(*this, true, true);
}

// Input layout: bytes 0 to 31 hold the channel id, 32 to 39 the generation big-endian, 40 to 47
// sender_seq big-endian; for generation 1, only input[39] among 32 to 39 is 1. The nonce is the
// first 12 bytes of its SHA-256.
std::array<std::uint8_t, 12> derive_broadcast_nonce(std::span<const std::uint8_t, 32> channel_id,
                                                    std::uint64_t generation,
                                                    std::uint64_t sender_seq) {
    std::array<std::uint8_t, 48> input{};
    std::copy(channel_id.begin(), channel_id.end(), input.begin());
    for (int i = 0; i < 8; ++i) {
        input[32 + i] = static_cast<std::uint8_t>(generation >> (8 * (7 - i)));
        input[40 + i] = static_cast<std::uint8_t>(sender_seq >> (8 * (7 - i)));
    }
    const auto digest = primitives::sha256(input);
    std::array<std::uint8_t, 12> nonce;
    std::copy_n(digest.begin(), 12, nonce.begin());
    return nonce;
}

std::expected<BroadcastMessageRecord, ChatError> BroadcastMessageRecord::from_cbor_data(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    BroadcastMessageRecord r;
    r.version = f.u64(0);
    r.kind = f.u64(1);
    r.channel_id = f.fixed<32>(2, "channel_id");
    r.sender_xid = f.fixed<32>(3, "sender_xid");
    r.sender_device_id = f.text(4);
    r.generation = f.u64(5);
    r.sender_seq = f.u64(6);
    r.audience_hash = f.fixed<32>(7, "audience_hash");
    r.ciphertext = f.bytes(8);
    r.created_at = f.u64(9);
    r.expires_at = f.u64(10);
    // Absent signatures decode fine here and are caught later by the signature check.
    if (f.has(11)) r.signature = f.fixed<64>(11, "message signature");
    if (!f.ok()) return encoding(std::move(f.error()));
    return r;
}

std::expected<BroadcastMessageRecord, ChatError> prepare_unsigned_broadcast_message(
    BroadcastSenderKeyState& state, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) {
    // Refused before anything is derived, so an exhausted chain stays as it was.
    if (state.next_sender_seq == kMax) return envelope("broadcast sender sequence overflow");
    // The same n feeds the message key, the nonce and the record, and the chain advances only
    // after sealing.
    const auto n = state.next_sender_seq;
    auto key = derive_message_key_material(state, n, state.chain_key.span());
    if (!key) return std::unexpected(std::move(key.error()));
    BroadcastMessageRecord r;
    r.channel_id = state.channel_id;
    r.sender_xid = state.sender_xid;
    r.sender_device_id = state.sender_device_id;
    r.generation = state.generation;
    r.sender_seq = n;
    r.audience_hash = state.audience_hash;
    r.created_at = created_at;
    r.expires_at = expires_at;
    const auto nonce = derive_broadcast_nonce(r.channel_id, r.generation, n);
    // The associated data is the metadata encoding taken before the ciphertext is set; the
    // receiver rebuilds the same bytes with encode_message_metadata.
    auto sealed = primitives::chacha20poly1305_seal(key->span(), nonce, encode_message_metadata(r),
                                                    plaintext);
    if (!sealed) return std::unexpected(ChatError::encryption_failed(std::move(sealed.error())));
    r.ciphertext = std::move(*sealed);
    if (auto ok = advance_sender_key_state(state); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

std::expected<BroadcastMessageRecord, ChatError> encrypt_broadcast_message(
    BroadcastSenderKeyState& state, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    std::uint64_t expires_at) {
    auto record = prepare_unsigned_broadcast_message(state, plaintext, created_at, expires_at);
    if (!record) return record;
    // Signs the encoding with the ciphertext but without field 11, the bytes
    // verify_broadcast_message_signature rebuilds.
    record->signature =
        velmora_crypto::detail::ed25519_sign(signing_seed, encode(*record, true, false));
    return record;
}

std::expected<Bytes, ChatError> decrypt_with_associated_data(
    std::span<const std::uint8_t, 32> message_key, std::span<const std::uint8_t, 32> channel_id,
    std::uint64_t generation, std::uint64_t sender_seq, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> ciphertext) {
    const auto nonce = derive_broadcast_nonce(channel_id, generation, sender_seq);
    // Opening fails if the key, any nonce input, the associated data or the ciphertext differ from
    // what was sealed.
    auto plaintext = primitives::chacha20poly1305_open(message_key, nonce, aad, ciphertext);
    if (!plaintext)
        return std::unexpected(ChatError::decryption_failed(std::move(plaintext.error())));
    return std::move(*plaintext);
}

SignatureCheck verify_broadcast_message_signature(const BroadcastMessageRecord& record,
                                                  std::span<const std::uint8_t, 32> sender_key) {
    if (!record.signature) return SignatureCheck::missing();
    return detail::check_signature(sender_key, encode(record, true, false), record.signature,
                                   "bad sender device signing key: ");
}

std::expected<void, ChatError> verify_broadcast_message_for_state(
    const BroadcastSenderKeyState& state, const BroadcastMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_key) {
    if (record.version != 3)
        return envelope("unsupported chat v3 broadcast message version " +
                        std::to_string(record.version));
    if (record.kind != 0)
        return envelope("unsupported chat v3 broadcast message kind " +
                        std::to_string(record.kind));
    if (record.channel_id != state.channel_id || record.sender_xid != state.sender_xid ||
        record.sender_device_id != state.sender_device_id ||
        record.generation != state.generation || record.audience_hash != state.audience_hash)
        return envelope("broadcast message metadata does not match sender-key state");
    // A number behind the chain is allowed only when its key was kept; with next_sender_seq 10,
    // seq 7 and no kept key for 7 it is stale.
    if (record.sender_seq < state.next_sender_seq &&
        !state.skipped_message_keys.contains(record.sender_seq))
        return stale(record.sender_seq);
    // The signature is checked before any key is derived or any state is touched.
    return detail::require_valid(verify_broadcast_message_signature(record, sender_key));
}

std::expected<Bytes, ChatError> decrypt_broadcast_message(
    BroadcastSenderKeyState& state, const BroadcastMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_key) {
    if (auto ok = verify_broadcast_message_for_state(state, record, sender_key); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto aad = encode_message_metadata(record);
    const auto n = record.sender_seq;
    auto open = [&](std::span<const std::uint8_t, 32> key) {
        return decrypt_with_associated_data(key, record.channel_id, record.generation, n, aad,
                                            record.ciphertext);
    };

    // A kept skipped key: opened and then forgotten; the chain does not move.
    if (auto it = state.skipped_message_keys.find(n); it != state.skipped_message_keys.end()) {
        auto plaintext = open(it->second.span());
        // The kept key is dropped only after a successful open, so a corrupted copy does not use
        // it up.
        if (plaintext) state.skipped_message_keys.erase(it);
        return plaintext;
    }
    if (n < state.next_sender_seq) return stale(n);
    // n is at least next_sender_seq here, so the subtraction cannot wrap.
    if (n - state.next_sender_seq > kMaxForwardJump)
        return envelope("broadcast sender_seq " + std::to_string(n) +
                        " is too far ahead of expected " + std::to_string(state.next_sender_seq));
    // Refused because setting next_sender_seq to n + 1 would overflow.
    if (n == kMax) return envelope("broadcast sender sequence overflow");

    // Walk a working copy of the chain; the state changes only once the message opened.
    // When every kept key lies behind the chain, only the newest 2000 of the recorded keys can
    // survive the eviction below, so older ones are stepped over without being kept. A
    // restored map holding keys ahead of the chain gets the full recording (at most 25000).
    auto& skipped = state.skipped_message_keys;
    const bool all_behind = skipped.empty() || skipped.rbegin()->first < state.next_sender_seq;
    // With next_sender_seq 0, n 3000 and the limit 2000, keep_from is 1000, so only seqs 1000 to
    // 2999 get keys recorded.
    const std::uint64_t keep_from = all_behind && n > kMaxSkippedMessageKeys
                                        ? n - kMaxSkippedMessageKeys
                                        : state.next_sender_seq;
    std::vector<SkippedKey> recorded;
    // The max covers keep_from lying behind the chain: with next_sender_seq 2500 and n 3000,
    // keep_from is 1000 and 500 keys are reserved.
    recorded.reserve(n - std::max(keep_from, state.next_sender_seq));
    // A clone, so an error during the walk returns with the state's chain unchanged.
    SecretArray<32> chain = state.chain_key.clone();
    for (std::uint64_t k = state.next_sender_seq; k < n; ++k) {
        if (k >= keep_from) {
            auto key = derive_message_key_material(state, k, chain.span());
            if (!key) return std::unexpected(std::move(key.error()));
            recorded.push_back({k, std::move(*key)});
        }
        auto next = derive_next_chain_key(state, k, chain.span());
        if (!next) return std::unexpected(std::move(next.error()));
        chain = std::move(*next);
    }
    auto key = derive_message_key_material(state, n, chain.span());
    if (!key) return std::unexpected(std::move(key.error()));
    auto next = derive_next_chain_key(state, n, chain.span());
    if (!next) return std::unexpected(std::move(next.error()));
    // If the message fails to open, neither the chain nor the skipped map has been changed.
    auto plaintext = open(key->span());
    if (!plaintext) return plaintext;

    for (auto& [k, message_key] : recorded) {
        // The map is ordered, so eviction removes the lowest sequence numbers first until there is
        // room.
        while (skipped.size() >= kMaxSkippedMessageKeys)
            skipped.erase(skipped.begin());
        skipped.insert_or_assign(k, std::move(message_key));
    }
    // Committed last: the chain now stands at n + 1.
    state.chain_key = std::move(*next);
    state.next_sender_seq = n + 1;
    return plaintext;
}

}  // namespace velmora_crypto::v3::broadcast
