#pragma once
// The first-generation room envelope: a dCBOR map of twelve unsigned keys, signed with the
// sender's Ed25519 key over its encoding without the signature (key 11).
//
// Thread: plain values and pure functions. Secrets: none (the ciphertext is already sealed).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_crypto/chain.hpp"
#include "velmora_crypto/error.hpp"
#include "velmora_dcbor/dcbor.hpp"

namespace velmora_crypto::envelope {

using Bytes = std::vector<std::uint8_t>;
using chain::CausalParent;

inline constexpr std::size_t kMaxEnvelopeBytes = 16384;

// Byte fields hold any length in memory; decoding and verification enforce the sizes.
struct ChatEnvelope {
    Bytes envelope_id;                         // 0: 16 bytes
    Bytes room_id;                             // 1: 32 bytes
    Bytes sender_id;                           // 2: 32 bytes
    std::uint64_t sender_seq = 0;              // 3
    Bytes prev_sender_hash;                    // 4: 32 bytes
    std::vector<CausalParent> causal_parents;  // 5
    std::uint64_t epoch = 0;                   // 6
    std::uint64_t opaque_7 = 0;                // 7: carried and signed, never interpreted
    Bytes ciphertext;                          // 8
    std::uint64_t created_at = 0;              // 9
    std::uint64_t expires_at = 0;              // 10
    Bytes signature;                           // 11: 64 bytes to verify

    // Returns: the full map's canonical encoding. Errors: EnvelopeTooLarge when longer than
    // kMaxEnvelopeBytes.
    std::expected<Bytes, ChatError> encode() const;
    // Returns: the encoding of the map without key 11; no size limit.
    Bytes signable_bytes() const;
    // InvalidEncoding for bytes that are not canonical dCBOR, InvalidEnvelope for a missing key,
    // a wrong type or a wrong length. Keys above 11 are dropped. Returns: the envelope, its
    // signature unverified. Errors: as said; nesting and sizes are bounded by the dCBOR reader.
    static std::expected<ChatEnvelope, ChatError> decode(std::span<const std::uint8_t> bytes);
    // InvalidSignature unless the signature is 64 bytes and verifies over signable_bytes() under
    // the ordinary Ed25519 verification.
    std::expected<void, ChatError> verify(std::span<const std::uint8_t, 32> verifying_key) const;
    // Returns: the CBOR map of all twelve keys (consumes the envelope).
    velmora_dcbor::Value to_cbor() &&;

    bool operator==(const ChatEnvelope&) const = default;
};

// Returns: the array of parents sorted by sender bytes, then seq (stable), each as [sender, seq].
velmora_dcbor::Value encode_causal_parents(const std::vector<CausalParent>& parents);

}  // namespace velmora_crypto::envelope
