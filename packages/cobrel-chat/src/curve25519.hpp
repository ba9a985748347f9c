#pragma once
// The primitives under the third-generation records: SHA-256, HKDF-SHA-256, X25519, Ed25519
// signing and ChaCha20-Poly1305, over libsodium. Private to the package.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_secret/secret.hpp"

namespace velmora_crypto::detail {

using Bytes32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// SHA-256 over the concatenation of the parts.
Bytes32 sha256(std::initializer_list<std::span<const std::uint8_t>> parts);

// HKDF-SHA-256 (RFC 5869) with no salt (a zero key of 32 bytes) and 32 bytes of output.
velmora_secret::SecretArray<32> hkdf_sha256_32(std::span<const std::uint8_t> ikm,
                                               std::span<const std::uint8_t> info);
// Any output length up to 255 * 32 bytes; longer asks fail with the facility's text.
std::expected<velmora_secret::SecretBytes, std::string> hkdf_sha256(
    std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
    std::span<const std::uint8_t> info, std::size_t length);

// X25519 (RFC 7748): the scalar is clamped, the top bit of u ignored, and an all-zero result
// (a small-order u) is returned rather than refused.
velmora_secret::SecretArray<32> x25519(std::span<const std::uint8_t, 32> scalar,
                                       std::span<const std::uint8_t, 32> u);
Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret);

// Ed25519 (RFC 8032): public key of a 32-byte seed, and deterministic signatures.
Bytes32 ed25519_public_key(std::span<const std::uint8_t, 32> seed);
Signature64 ed25519_sign(std::span<const std::uint8_t, 32> seed,
                         std::span<const std::uint8_t> message);

// What became of a signature check: a key that does not decode, a signature that does not
// verify (each with a text describing it), or success.
struct Ed25519Outcome {
    enum class Kind { verified, bad_key, bad_signature } kind;
    std::string text;
};
Ed25519Outcome ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                              std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t, 64> signature);
// Empty when the 32 bytes decode as a curve point; otherwise a description.
std::optional<std::string> ed25519_key_fault(std::span<const std::uint8_t, 32> public_key);

// ChaCha20-Poly1305 (RFC 8439): ciphertext with the 16-byte tag appended.
std::vector<std::uint8_t> chacha20poly1305_seal(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext);
// The plaintext, or a description of the failure (short input, tag mismatch).
std::expected<std::vector<std::uint8_t>, std::string> chacha20poly1305_open(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext);

// Bytes of a text, for the derivations that take labels.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmora_crypto::detail
