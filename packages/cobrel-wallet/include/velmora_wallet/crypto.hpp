#pragma once
// The chat identity's NIST P-256 key, derived from an sr25519 scalar. Not to be confused with
// the chat package's top-level namespace velmora_crypto (the chat protocols and their ciphers).
//
// Thread: pure functions. Secrets: secrets are borrowed or returned in wiping buffers; OpenSSL
// holds the scalar in a secure, cleared-on-free number with constant-time flags.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "velmora_secret/secret.hpp"

namespace velmora_wallet::crypto {

// Secret = BLAKE2b-256(scalar) read as a big-endian integer; no retry when it is 0 or not below
// the group order. Returns: the secret. Errors: "P-256 scalar derivation failed: {}" over
// "scalar is zero", "scalar is not below the group order", "out of memory", "curve unavailable".
std::expected<velmora_secret::SecretArray<32>, std::string> p256_from_sr25519_scalar(
    std::span<const std::uint8_t, 32> scalar);

// Returns: the uncompressed SEC1 point (0x04, X, Y) of a P-256 secret. Errors: "scalar is
// zero", "scalar is not below the group order", "curve unavailable", "out of memory", "point
// multiplication failed", "point encoding failed".
std::expected<std::array<std::uint8_t, 65>, std::string> p256_public_key(
    std::span<const std::uint8_t, 32> secret);

// Returns: whether the 65 bytes are 0x04 followed by the coordinates of a point on the curve.
bool p256_is_uncompressed_point(std::span<const std::uint8_t, 65> point);

enum class P256EcdhError {
    InvalidSecret,  // 0 or not below the group order
    InvalidPeer,    // not an uncompressed point on the curve
    Failed,         // the library failed (memory)
};

// Returns: the x-coordinate (32 bytes, big-endian) of secret * peer. Errors: P256EcdhError.
std::expected<velmora_secret::SecretArray<32>, P256EcdhError> p256_ecdh_x(
    std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 65> peer);

}  // namespace velmora_wallet::crypto
