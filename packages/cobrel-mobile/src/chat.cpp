/*
 * Wraps velmora_crypto chat primitives for the mobile API. Message keys are derived from a 32-byte
 * epoch key and then used to encrypt or decrypt a payload bound to sender id, sequence and epoch.
 * Envelopes are converted between MobileChatEnvelope and envelope::ChatEnvelope for encoding,
 * decoding, signing and verification. A sender takes envelope_signable_bytes, signs them outside
 * this code, attaches the 64-byte signature and encodes; a receiver decodes and then verifies.
 * Each key length is checked before fixed32, which reinterprets the span without checking it.
 */
#include "velmora_mobile/chat.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "velmora_crypto/encryption.hpp"
#include "velmora_ed25519/ed25519.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_mobile {
namespace {

using velmora_crypto::ChatError;
namespace envelope = velmora_crypto::envelope;
namespace encryption = velmora_crypto::encryption;

// Both overloads turn a message into a MobileError::crypto. The ChatError form keeps only the
// message text, not the error kind.
std::unexpected<MobileError> crypto(std::string text) {
    return std::unexpected(MobileError::crypto(std::move(text)));
}
std::unexpected<MobileError> crypto(const ChatError& error) {
    return crypto(error.message());
}

// Builds a 32-byte view over the first bytes without checking the length, so callers must confirm
// size 32 first.
std::span<const std::uint8_t, 32> fixed32(std::span<const std::uint8_t> bytes) {
    return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

}  // namespace

// This is a positional aggregate init, so field order must match both struct declarations. The
// empty braces hold causal_parents, which the loop fills.
MobileChatEnvelope envelope_to_mobile(const envelope::ChatEnvelope& e) {
    MobileChatEnvelope m{e.envelope_id,      e.room_id,    e.sender_id,  e.sender_seq,
                         e.prev_sender_hash, {},           e.epoch,      e.opaque_7,
                         e.ciphertext,       e.created_at, e.expires_at, e.signature};
    m.causal_parents.reserve(e.causal_parents.size());
    for (const auto& p : e.causal_parents)
        m.causal_parents.push_back({p.sender, p.seq});
    return m;
}

// Inverse of envelope_to_mobile with the same positional layout. Each causal parent keeps its
// sender and seq.
envelope::ChatEnvelope mobile_to_envelope(const MobileChatEnvelope& m) {
    envelope::ChatEnvelope e{m.envelope_id,      m.room_id,    m.sender_id,  m.sender_seq,
                             m.prev_sender_hash, {},           m.epoch,      m.opaque_7,
                             m.ciphertext,       m.created_at, m.expires_at, m.signature};
    e.causal_parents.reserve(m.causal_parents.size());
    for (const auto& p : m.causal_parents)
        e.causal_parents.push_back({p.sender, p.seq});
    return e;
}

std::expected<Bytes, MobileError> MobileChatEngine::derive_message_key(
    std::span<const std::uint8_t> epoch_key, std::span<const std::uint8_t> sender_id,
    std::uint64_t sender_seq, std::uint64_t epoch) const {
    if (epoch_key.size() != 32) return crypto("epoch key must be 32 bytes");
    auto key = encryption::derive_message_key(fixed32(epoch_key), sender_id, sender_seq, epoch);
    if (!key) return crypto(key.error());
    // Copies the derived key out of its container into a plain byte vector.
    return Bytes(key->span().begin(), key->span().end());
}

std::expected<Bytes, MobileError> MobileChatEngine::chat_encrypt(
    std::span<const std::uint8_t> message_key, std::span<const std::uint8_t> sender_id,
    std::uint64_t sender_seq, std::uint64_t epoch, std::span<const std::uint8_t> plaintext) const {
    if (message_key.size() != 32) return crypto("message key must be 32 bytes");
    auto out = encryption::encrypt(fixed32(message_key), sender_id, sender_seq, epoch, plaintext);
    if (!out) return crypto(out.error());
    return std::move(*out);
}

std::expected<Bytes, MobileError> MobileChatEngine::chat_decrypt(
    std::span<const std::uint8_t> message_key, std::span<const std::uint8_t> sender_id,
    std::uint64_t sender_seq, std::uint64_t epoch, std::span<const std::uint8_t> ciphertext) const {
    if (message_key.size() != 32) return crypto("message key must be 32 bytes");
    auto out = encryption::decrypt(fixed32(message_key), sender_id, sender_seq, epoch, ciphertext);
    if (!out) return crypto(out.error());
    return std::move(*out);
}

std::expected<Bytes, MobileError> MobileChatEngine::encode_envelope(
    const MobileChatEnvelope& envelope) const {
    // Encoding goes through the crypto envelope type, so any field it rejects surfaces as a crypto
    // error.
    auto out = mobile_to_envelope(envelope).encode();
    if (!out) return crypto(out.error());
    return std::move(*out);
}

std::expected<MobileChatEnvelope, MobileError> MobileChatEngine::decode_envelope(
    std::span<const std::uint8_t> bytes) const {
    auto e = envelope::ChatEnvelope::decode(bytes);
    if (!e) return crypto(e.error());
    return envelope_to_mobile(*e);
}

Bytes MobileChatEngine::envelope_signable_bytes(const MobileChatEnvelope& envelope) const {
    return mobile_to_envelope(envelope).signable_bytes();
}

std::expected<MobileChatEnvelope, MobileError> MobileChatEngine::attach_envelope_signature(
    const MobileChatEnvelope& envelope, std::span<const std::uint8_t> signature) const {
    if (signature.size() != 64) return crypto("signature must be 64 bytes");
    // Only the length is checked; the signature is not verified here. The input envelope is left
    // unchanged and a modified copy is returned.
    MobileChatEnvelope out = envelope;
    out.signature.assign(signature.begin(), signature.end());
    return out;
}

std::expected<bool, MobileError> MobileChatEngine::verify_envelope(
    const MobileChatEnvelope& envelope, std::span<const std::uint8_t> verifying_key) const {
    if (verifying_key.size() != 32) return crypto("verifying key must be 32 bytes");
    // A key that does not decompress to a point is reported as an error, not as false. This lets
    // callers tell a bad key from a bad signature.
    if (auto point = velmora_ed25519::decompress(fixed32(verifying_key)); !point)
        return crypto("invalid verifying key: " + point.error());
    auto r = mobile_to_envelope(envelope).verify(fixed32(verifying_key));
    if (r) return true;
    // Only an invalid-signature result maps to false; any other verification error is returned as
    // a crypto error.
    if (r.error().kind() == ChatError::Kind::InvalidSignature) return false;
    return crypto(r.error());
}

std::expected<bool, MobileError> MobileChatEngine::verify_sr25519(
    std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
    std::span<const std::uint8_t> public_key) const {
    if (public_key.size() != 32) return crypto("public_key must be 32 bytes");
    if (signature.size() != 64) return crypto("signature must be 64 bytes");
    // Length and point checks come first, so a malformed key never reaches
    // velmora_sr25519::verify.
    velmora_secret::ensure_sodium();
    if (crypto_core_ristretto255_is_valid_point(public_key.data()) != 1)
        return crypto("invalid sr25519 public key");
    // The marker bit, then a canonical scalar once it is cleared: reducing it changes nothing.
    if ((signature[63] & 0x80) == 0) return crypto("invalid sr25519 signature");
    // The upper 32 bytes of wide stay zero. Reducing the 64-byte value therefore returns the
    // scalar unchanged only when it is already below the group order; any larger scalar reduces to
    // different bytes and is rejected.
    std::array<std::uint8_t, 64> wide{};
    std::copy(signature.begin() + 32, signature.end(), wide.begin());
    wide[31] &= 0x7f;
    std::array<std::uint8_t, 32> reduced;
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    if (!std::equal(reduced.begin(), reduced.end(), wide.begin()))
        return crypto("invalid sr25519 signature");
    // The signature is checked under the signing context "substrate".
    return velmora_sr25519::verify(fixed32(public_key), message,
                                   std::span<const std::uint8_t, 64>(signature.data(), 64),
                                   "substrate");
}

}  // namespace velmora_mobile
