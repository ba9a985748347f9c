#pragma once
// The sealed multi-recipient box: one plaintext encrypted once under a random content key, and
// that key wrapped for each recipient's X25519 key with a one-time ephemeral key. A wrap names
// no recipient; whoever pairs wraps with recipients keeps that pairing.
//
// Thread: stateless functions; the random source is the caller's.
// Secrets: the content key, ephemeral secrets, shared secrets and wrap keys are wiped after use.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_crypto::sealed {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

struct RecipientWrap {
    Bytes wrapped_key;  // 48 bytes as produced: the content key and its tag
    Key32 ephemeral_public_key{};
    bool operator==(const RecipientWrap&) const = default;
};

struct SealedMessage {
    Bytes ciphertext;                  // 12-byte nonce || ChaCha20-Poly1305 output
    std::vector<RecipientWrap> wraps;  // in the order the recipients were given
    bool operator==(const SealedMessage&) const = default;
};

// Draws the content key, then the nonce, then one ephemeral secret per recipient. No
// recipients is not refused. Errors: EncryptionFailed "ChaCha20-Poly1305 encrypt: {}",
// KeyDerivationFailed "HKDF expand: {}". Returns: the ciphertext and one wrap per recipient.
std::expected<SealedMessage, ChatError> seal_for_recipients(
    std::span<const std::uint8_t> plaintext, std::span<const Key32> recipients,
    velmora_secret::RandomSource& random = velmora_secret::system_random());

// Wraps `content_key` for one recipient under a fresh ephemeral key drawn from `random`.
// Returns: the wrap. Errors: KeyDerivationFailed "HKDF expand: {}", EncryptionFailed
// "ChaCha20-Poly1305 encrypt: {}".
std::expected<RecipientWrap, ChatError> wrap_key_for_recipient(
    std::span<const std::uint8_t, 32> content_key, std::span<const std::uint8_t, 32> recipient,
    velmora_secret::RandomSource& random = velmora_secret::system_random());

// Returns: the first 12 bytes of SHA-256(ephemeral || recipient).
std::array<std::uint8_t, 12> derive_wrap_nonce(std::span<const std::uint8_t, 32> ephemeral,
                                               std::span<const std::uint8_t, 32> recipient);

// Tries the wraps in order (one X25519 and one open per wrap: work grows with the wraps the
// input holds, never past them); the first that opens to 32 bytes decides, whatever follows.
// Returns: the plaintext, in a plain vector the caller wipes if it must.
// Errors (DecryptionFailed): "ciphertext too short to contain nonce",
// "ChaCha20-Poly1305 decrypt: {}", "no matching recipient wrap found".
std::expected<Bytes, ChatError> unseal_as_recipient(const SealedMessage& message,
                                                    std::span<const std::uint8_t, 32> secret,
                                                    std::span<const std::uint8_t, 32> public_key);

}  // namespace velmora_crypto::sealed
