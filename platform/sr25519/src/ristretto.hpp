#pragma once
// ristretto255 for signature verification: decoding, encoding and a variable-time double-scalar
// multiplication. Everything here handles public data only (keys, signatures, challenges): it
// runs in variable time and must never see a secret scalar.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "field25519.hpp"

namespace velmora_sr25519::detail {

// A point of the Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates
// (x = X/Z, y = Y/Z, x y = T/Z); it stands for its ristretto255 class.
struct EdwardsPoint {
    Fe x, y, z, t;
};

// The canonical encoding of a ristretto255 element, or nullopt for any other 32 bytes.
std::optional<EdwardsPoint> ristretto_decode(std::span<const std::uint8_t, 32> bytes);

// The canonical encoding of the point's class (the identity encodes as 32 zero bytes).
std::array<std::uint8_t, 32> ristretto_encode(const EdwardsPoint& p);

// a * A + b * B for the ristretto255 generator B and little-endian scalars a and b below 2^253,
// with signed sliding windows (width 5 for A, 8 over a precomputed table for B). Thread-safe: the
// table is built once, on the first call, under the static-initialisation guard.
EdwardsPoint double_scalar_mul_vartime(std::span<const std::uint8_t, 32> a, const EdwardsPoint& A,
                                       std::span<const std::uint8_t, 32> b);

EdwardsPoint edwards_neg(const EdwardsPoint& p);

}  // namespace velmora_sr25519::detail
