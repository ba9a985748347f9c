/*
 * Derives a per-message key and nonce from an epoch key and the triple of sender id, sequence
 * number and epoch, then seals and opens message bodies with ChaCha20-Poly1305. message_context
 * builds the one byte string that derive_message_key uses as HKDF info and derive_nonce hashes, so
 * a given triple always yields the same key and nonce. encrypt and decrypt take the derived key,
 * rederive the nonce themselves and pass no associated data, so the triple is bound to the
 * ciphertext only through these derivations.
 */
#include "velmora_crypto/encryption.hpp"

#include <algorithm>
#include <string>

#include "velmora_crypto/primitives.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_crypto::encryption {
Bytes message_context(std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                      std::uint64_t epoch) {
    Bytes ctx;
    // Reserves 20 bytes past the id for the 4-byte length and the two 8-byte counters; a 32-byte
    // sender id gives a 52-byte context.
    ctx.reserve(sender_id.size() + 20);
    // The length prefix marks where the id ends inside the context.
    velmora_scale::put_u32(ctx, static_cast<std::uint32_t>(sender_id.size()));
    ctx.insert(ctx.end(), sender_id.begin(), sender_id.end());
    velmora_scale::put_u64(ctx, seq);
    velmora_scale::put_u64(ctx, epoch);
    return ctx;
}

std::expected<velmora_secret::SecretArray<32>, ChatError> derive_message_key(
    std::span<const std::uint8_t, 32> epoch_key, std::span<const std::uint8_t> sender_id,
    std::uint64_t seq, std::uint64_t epoch) {
    velmora_secret::SecretArray<32> key;
    // Passes an empty salt and fills all 32 bytes of the key in place; an HKDF error text is
    // wrapped as key_derivation_failed.
    auto r =
        primitives::hkdf_sha256({}, epoch_key, message_context(sender_id, seq, epoch), key.span());
    if (!r)
        return std::unexpected(
            ChatError::key_derivation_failed("HKDF expand failed: " + r.error()));
    return key;
}

std::array<std::uint8_t, 12> derive_nonce(std::span<const std::uint8_t> sender_id,
                                          std::uint64_t seq, std::uint64_t epoch) {
    const auto digest = primitives::sha256(message_context(sender_id, seq, epoch));
    std::array<std::uint8_t, 12> nonce;
    // Keeps the first 12 of the 32 digest bytes, the nonce length ChaCha20-Poly1305 takes.
    std::copy_n(digest.begin(), 12, nonce.begin());
    return nonce;
}

// The cipher works on its own copy of the key, wiped when it returns (libsodium keeps none).
std::expected<Bytes, ChatError> encrypt(std::span<const std::uint8_t, 32> message_key,
                                        std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                                        std::uint64_t epoch,
                                        std::span<const std::uint8_t> plaintext) {
    const velmora_secret::SecretArray<32> key(message_key);
    const auto nonce = derive_nonce(sender_id, seq, epoch);
    auto out = primitives::chacha20poly1305_seal(key.span(), nonce, {}, plaintext);
    if (!out)
        return std::unexpected(ChatError::encryption_failed("encryption failed: " + out.error()));
    return std::move(*out);
}

std::expected<Bytes, ChatError> decrypt(std::span<const std::uint8_t, 32> message_key,
                                        std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                                        std::uint64_t epoch,
                                        std::span<const std::uint8_t> ciphertext) {
    const velmora_secret::SecretArray<32> key(message_key);
    const auto nonce = derive_nonce(sender_id, seq, epoch);
    // Opening with a different sender, seq or epoch than sealing gives a different nonce, so the
    // tag check fails here instead of returning wrong plaintext.
    auto out = primitives::chacha20poly1305_open(key.span(), nonce, {}, ciphertext);
    if (!out)
        return std::unexpected(ChatError::decryption_failed("decryption failed: " + out.error()));
    return std::move(*out);
}

}  // namespace velmora_crypto::encryption
