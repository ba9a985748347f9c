#pragma once
// First-generation per-message encryption: each message's key and nonce come from the room's
// epoch key and the message context (sender id, sender seq, epoch); only the ciphertext travels.
//
// Thread: pure functions. Secrets: keys are borrowed; the derived message key is returned in a
// wiping buffer the caller owns; the cipher's copy of the key is wiped before it returns.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::encryption {

using Bytes = std::vector<std::uint8_t>;

// Returns: u32 LE length of `sender_id`, its bytes, `seq` u64 LE, `epoch` u64 LE.
Bytes message_context(std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                      std::uint64_t epoch);

// HKDF-SHA256, no salt, ikm = epoch key, info = the message context, 32 bytes.
// Returns: the message key. Errors: KeyDerivationFailed "HKDF expand failed: {}".
std::expected<velmora_secret::SecretArray<32>, ChatError> derive_message_key(
    std::span<const std::uint8_t, 32> epoch_key, std::span<const std::uint8_t> sender_id,
    std::uint64_t seq, std::uint64_t epoch);

// Returns: the first 12 bytes of SHA-256 of the message context.
std::array<std::uint8_t, 12> derive_nonce(std::span<const std::uint8_t> sender_id,
                                          std::uint64_t seq, std::uint64_t epoch);

// ChaCha20-Poly1305 under the message key and the context's nonce, empty associated data.
// Returns: ciphertext || tag; the plaintext. Errors: EncryptionFailed / DecryptionFailed with the
// text "encryption failed: {}" / "decryption failed: {}" over the primitive's text (so the
// message repeats its prefix: "decryption failed: decryption failed: aead authentication
// failed").
std::expected<Bytes, ChatError> encrypt(std::span<const std::uint8_t, 32> message_key,
                                        std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                                        std::uint64_t epoch,
                                        std::span<const std::uint8_t> plaintext);
std::expected<Bytes, ChatError> decrypt(std::span<const std::uint8_t, 32> message_key,
                                        std::span<const std::uint8_t> sender_id, std::uint64_t seq,
                                        std::uint64_t epoch,
                                        std::span<const std::uint8_t> ciphertext);

}  // namespace velmora_crypto::encryption
