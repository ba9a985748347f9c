/*
 * Derives the v3 symmetric ratchet keys with HKDF. A root key and two directional chain keys come
 * from a shared secret, bound to the room and both parties' ids. Each chain then yields a message
 * key and a next chain key per position. V3RatchetState holds the root, send and receive chain
 * keys with their positions. A message key is taken at the current position, after which advancing
 * replaces the chain key and increments the position.
 */
#include "velmora_crypto/v3/ratchet.hpp"

#include <sodium.h>

#include <limits>
#include <vector>

#include "../keys.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_crypto::v3::ratchet {

namespace {

// Distinct labels separate the HKDF info of each derivation, so keys from the same input are
// unrelated.
constexpr std::string_view kRootLabel = "chat.v3.ratchet.bootstrap_symmetric_v1.root";
constexpr std::string_view kChainLabel = "chat.v3.ratchet.bootstrap_symmetric_v1.chain";
constexpr std::string_view kNextChainLabel =
    "chat.v3.ratchet.bootstrap_symmetric_v1.next_chain_key";
constexpr std::string_view kMessageKeyLabel = "chat.v3.ratchet.bootstrap_symmetric_v1.message_key";

// A 4-byte length before each item keeps concatenations unambiguous: "ab" then "c" encodes
// differently from "a" then "bc".
void put_item(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> item) {
    velmora_scale::put_u32(out, static_cast<std::uint32_t>(item.size()));
    velmora_scale::put_bytes(out, item);
}

// Info of the per-position derivations: the label with its length, then the position.
std::expected<SecretArray<32>, ChatError> step_derivation(
    std::span<const std::uint8_t, 32> chain_key, std::string_view label, std::uint64_t seq,
    std::string_view failure) {
    std::vector<std::uint8_t> info;
    info.reserve(4 + label.size() + 8);
    put_item(info, detail::bytes_of(label));
    // Appending the position makes every step of the same chain key give a different key.
    velmora_scale::put_u64(info, seq);
    auto key = detail::hkdf32(chain_key, info);
    if (!key)
        return std::unexpected(
            ChatError::key_derivation_failed(std::string(failure) + ": " + key.error()));
    return std::move(*key);
}

}  // namespace

// The info is the label, room id, initiator xid and device, recipient xid and device, and extra,
// each length-prefixed. Both parties must hold an identical context to reach the same secret. An
// empty extra still adds a zero length prefix.
std::expected<SecretArray<32>, ChatError> derive_secret(std::span<const std::uint8_t, 32> input,
                                                        std::string_view label,
                                                        const RatchetContext& context,
                                                        std::string_view extra) {
    std::vector<std::uint8_t> info;
    put_item(info, detail::bytes_of(label));
    put_item(info, context.room_id);
    put_item(info, context.initiator_xid);
    put_item(info, detail::bytes_of(context.initiator_device_id));
    put_item(info, context.recipient_xid);
    put_item(info, detail::bytes_of(context.recipient_device_id));
    put_item(info, detail::bytes_of(extra));
    auto secret = detail::hkdf32(input, info);
    if (!secret)
        return std::unexpected(
            ChatError::key_derivation_failed("ratchet derive failed: " + secret.error()));
    return std::move(*secret);
}

std::expected<SecretArray<32>, ChatError> derive_chain_key(
    std::span<const std::uint8_t, 32> chain_key, std::uint64_t seq) {
    return step_derivation(chain_key, kNextChainLabel, seq, "chain key advance failed");
}

std::expected<SecretArray<32>, ChatError> derive_message_key(
    std::span<const std::uint8_t, 32> chain_key, std::uint64_t seq) {
    return step_derivation(chain_key, kMessageKeyLabel, seq, "message key derive failed");
}

std::expected<V3RatchetState, ChatError> V3RatchetState::bootstrap_symmetric_v1(
    std::span<const std::uint8_t, 32> shared_secret, bool local_is_recipient,
    const RatchetContext& context) {
    auto root = derive_secret(shared_secret, kRootLabel, context, "");
    if (!root) return std::unexpected(std::move(root.error()));
    // The two chain keys come from the same root and differ only in the extra string.
    auto i2r = derive_secret(root->span(), kChainLabel, context, "initiator_to_recipient");
    if (!i2r) return std::unexpected(std::move(i2r.error()));
    auto r2i = derive_secret(root->span(), kChainLabel, context, "recipient_to_initiator");
    if (!r2i) return std::unexpected(std::move(r2i.error()));
    V3RatchetState state;
    state.root_key = std::move(*root);
    // The initiator sends on the initiator_to_recipient chain and the recipient receives on it,
    // and the reverse for the other chain. Each side's send chain therefore equals the other's
    // receive chain.
    state.send_chain_key = local_is_recipient ? std::move(*r2i) : std::move(*i2r);
    state.receive_chain_key = local_is_recipient ? std::move(*i2r) : std::move(*r2i);
    return state;
}

namespace {

// Checks for overflow, derives, then replaces and increments, so a failed derivation changes
// neither the key nor seq. E.g. at seq 4 the new key is derive_chain_key(old, 4) and seq becomes
// 5.
std::expected<void, ChatError> advance(SecretArray<32>& chain_key, std::uint64_t& seq,
                                       const char* overflow) {
    if (seq == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(ChatError::invalid_envelope(overflow));
    auto next = derive_chain_key(chain_key.span(), seq);
    if (!next) return std::unexpected(std::move(next.error()));
    chain_key = std::move(*next);  // the old key is wiped by the assignment
    ++seq;
    return {};
}

}  // namespace

std::expected<void, ChatError> V3RatchetState::advance_send_chain() {
    return advance(send_chain_key, send_seq, "send sequence overflow");
}

std::expected<void, ChatError> V3RatchetState::advance_receive_chain() {
    return advance(receive_chain_key, receive_seq, "receive sequence overflow");
}

V3RatchetState V3RatchetState::clone() const {
    V3RatchetState copy;
    copy.root_key = root_key.clone();
    copy.send_chain_key = send_chain_key.clone();
    copy.receive_chain_key = receive_chain_key.clone();
    copy.send_seq = send_seq;
    copy.receive_seq = receive_seq;
    return copy;
}

bool operator==(const V3RatchetState& a, const V3RatchetState& b) {
    // sodium_memcmp compares the 32-byte keys in time that does not depend on where they differ;
    // the counters are compared directly.
    return sodium_memcmp(a.root_key.data(), b.root_key.data(), 32) == 0 &&
           sodium_memcmp(a.send_chain_key.data(), b.send_chain_key.data(), 32) == 0 &&
           sodium_memcmp(a.receive_chain_key.data(), b.receive_chain_key.data(), 32) == 0 &&
           a.send_seq == b.send_seq && a.receive_seq == b.receive_seq;
}

}  // namespace velmora_crypto::v3::ratchet
