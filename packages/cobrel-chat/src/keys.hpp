#pragma once
// The key primitives under X3DH and the third-generation records: X25519 and Ed25519 over
// libsodium and the shared verifier, and the 32-byte HKDF of the key schedules. Private to the
// package; the symmetric primitives are velmora_crypto/primitives.hpp.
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

// HKDF-SHA-256 with no salt and 32 bytes of output, into a wiping buffer; the error is the
// HKDF facility's text.
std::expected<velmora_secret::SecretArray<32>, std::string> hkdf32(
    std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> info);

// X25519 (RFC 7748): the scalar is clamped, the top bit of u ignored, and an all-zero result
// (a small-order u) is returned rather than refused.
velmora_secret::SecretArray<32> x25519(std::span<const std::uint8_t, 32> scalar,
                                       std::span<const std::uint8_t, 32> u);
Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret);

// Ed25519 (RFC 8032), deterministic signatures. The expanded key (seed || public key) saves the
// base-point multiplication when one seed signs many messages.
velmora_secret::SecretArray<64> ed25519_expand(std::span<const std::uint8_t, 32> seed);
Signature64 ed25519_sign_expanded(const velmora_secret::SecretArray<64>& key,
                                  std::span<const std::uint8_t> message);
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

// Bytes of a text, for the derivations that take labels.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace velmora_crypto::detail
