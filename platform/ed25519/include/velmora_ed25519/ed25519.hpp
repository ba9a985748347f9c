#pragma once
// Ed25519 (RFC 8032) signature checks that tell a key that is no curve point apart from a
// signature that does not verify.
//
// Verification is the ordinary, cofactorless one: S must be below the group order, the key only
// has to decompress (small-order, mixed-order and non-canonical encodings of a point are keys),
// and [S]B - [k]A must encode to the 32 bytes of R. On the ed25519-speccheck cases it accepts 0-3
// and 11 and refuses the rest.
//
// Thread: pure functions. Secrets: none (keys and signatures are public); variable time.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora_ed25519 {

inline constexpr std::string_view kNotAPoint = "cannot decompress Edwards point";

// Succeeds when the 32 bytes decompress to a curve point: y is bits 0-254 taken modulo p and
// (y^2 - 1) / (d y^2 + 1) is a square; bit 255 only picks the sign of x. Nothing is checked about
// the point's order or the encoding's canonicity. The error is kNotAPoint; throws std::bad_alloc
// when OpenSSL cannot allocate.
std::expected<void, std::string> decompress(std::span<const std::uint8_t, 32> key);

// Returns: whether the encoding is the canonical one of its point: y below p, and no sign bit on
// x = 0.
bool is_canonical(std::span<const std::uint8_t, 32> key);

enum class VerifyError {
    KeyNotAPoint,      // the key does not decompress
    SignatureInvalid,  // a key, but the signature does not verify
};

// Errors: KeyNotAPoint; SignatureInvalid (also for S not below the group order). Throws
// std::bad_alloc when OpenSSL cannot allocate (as decompress does); stops the process when
// libsodium will not start (velmora_secret::ensure_sodium).
std::expected<void, VerifyError> verify(std::span<const std::uint8_t, 32> public_key,
                                        std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t, 64> signature);

}  // namespace velmora_ed25519
