#pragma once
// Bandersnatch in twisted Edwards form, a*x^2 + y^2 = 1 + d*x^2*y^2 with a = -5, over Fq, in
// extended coordinates (X:Y:Z:T) with x = X/Z, y = Y/Z, x*y = T/Z.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velmora_bandersnatch/field.hpp"

namespace velmora_bandersnatch {

inline constexpr Fq kCurveD = Fq::from_decimal(
    "45022363124591815672509500913686876175488063829319466900776701791074614335719");

using Encoded = std::array<std::uint8_t, 32>;

struct Point {
    Fq x = Fq::zero();
    Fq y = Fq::one();
    Fq z = Fq::one();
    Fq t = Fq::zero();

    static Point identity() { return Point{}; }
    // From affine coordinates; the caller vouches that they lie on the curve.
    static Point from_affine(const Fq& ax, const Fq& ay) {
        return Point{ax, ay, Fq::one(), ax * ay};
    }
    // Affine coordinates (one inversion).
    std::pair<Fq, Fq> to_affine() const;

    bool is_on_curve() const;
    bool is_identity() const;
    // Whether r * P is the identity (public points only: variable time).
    bool is_in_prime_subgroup() const;
};

Point add(const Point& p, const Point& q);
Point dbl(const Point& p);
Point neg(const Point& p);
Point sub(const Point& p, const Point& q);
bool equal(const Point& p, const Point& q);

// k * P in constant time with respect to k (P is public and in the prime subgroup).
Point mul(const Point& p, const Fr& k);
// A point prepared for repeated use as an addend (d*T folded in).
struct CachedPoint {
    Fq x = Fq::zero();
    Fq y = Fq::one();
    Fq z = Fq::one();
    Fq dt = Fq::zero();
};
// 1..8 times a point and its image under the curve's endomorphism psi (psi(P) = lambda * P on the
// prime subgroup, lambda^2 = -2 mod r), for several multiplications of the same base.
struct MulTable {
    std::array<CachedPoint, 8> base;
    std::array<CachedPoint, 8> endo;
    bool split = false;  // false for the identity, where psi is undefined
};
// `p` must lie in the prime subgroup.
MulTable precompute(const Point& p);
Point mul(const MulTable& table, const Fr& k);
// The endomorphism psi (exposed for tests).
Point endomorphism(const Point& p);
// k * G in constant time with respect to k, from a precomputed table.
Point mul_generator(const Fr& k);
// Multiplication by a small public integer (the cofactor).
Point mul_small(const Point& p, unsigned k);

// The prime-subgroup generator and the Pedersen blinding base.
const Point& generator();
const Point& blinding_base();

// 32 bytes: y little-endian, bit 7 of the last byte set when x > (q-1)/2.
Encoded encode(const Point& p);

enum class DecodeError {
    NonCanonical,       // y not below q, or the sign bit set on x = 0
    NotOnCurve,         // no x exists for this y
    NotInPrimeSubgroup  // on the curve but with a small-order component
};
std::string to_string(DecodeError e);

// Validated decoding: canonical, on the curve and in the prime subgroup.
std::optional<Point> decode(std::span<const std::uint8_t, 32> bytes, DecodeError* why = nullptr);

}  // namespace velmora_bandersnatch
