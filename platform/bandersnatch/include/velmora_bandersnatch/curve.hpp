#pragma once
// Bandersnatch in twisted Edwards form, a*x^2 + y^2 = 1 + d*x^2*y^2 with a = -5, over Fq, in
// extended coordinates (X:Y:Z:T) with x = X/Z, y = Y/Z, x*y = T/Z.
//
// Errors: only decoding fails (nullopt and a DecodeError); the group operations are total on
// points of the curve. A point built by hand that is not on the curve gives meaningless results.
// Thread: pure functions; the generator tables and constants are built once, thread-safely, on
// first use.
// Secrets: mul and mul_generator run in constant time with respect to the scalar and wipe their
// digit buffers; the points they return, and every other operation, are treated as public.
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
    // Returns: affine coordinates (one inversion; (0, 0) for Z = 0, which no curve point has).
    std::pair<Fq, Fq> to_affine() const;

    // Returns: whether the coordinates satisfy the curve and T equations with Z non-zero.
    bool is_on_curve() const;
    // Returns: whether the point is the identity (0 : Z : Z).
    bool is_identity() const;
    // Returns: whether r * P is the identity (public points only: variable time).
    bool is_in_prime_subgroup() const;
};

// Returns: p + q, 2p, -p, p - q; whether p and q are the same point (projectively).
Point add(const Point& p, const Point& q);
Point dbl(const Point& p);
Point neg(const Point& p);
Point sub(const Point& p, const Point& q);
bool equal(const Point& p, const Point& q);

// Returns: k * P in constant time with respect to k (P is public and in the prime subgroup).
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
// `p` must lie in the prime subgroup. Returns: the table (variable time in p: public points).
MulTable precompute(const Point& p);
// Returns: k * P for the table's P, in constant time with respect to k.
Point mul(const MulTable& table, const Fr& k);
// Returns: the endomorphism psi of p (exposed for tests).
Point endomorphism(const Point& p);
// Returns: k * G in constant time with respect to k, from a precomputed table.
Point mul_generator(const Fr& k);
// Returns: k * p for a small public integer (the cofactor); variable time in k.
Point mul_small(const Point& p, unsigned k);

// Returns: the prime-subgroup generator; the Pedersen blinding base (static, never changed).
const Point& generator();
const Point& blinding_base();

// Returns: 32 bytes: y little-endian, bit 7 of the last byte set when x > (q-1)/2.
Encoded encode(const Point& p);

enum class DecodeError {
    NonCanonical,       // y not below q, or the sign bit set on x = 0
    NotOnCurve,         // no x exists for this y
    NotInPrimeSubgroup  // on the curve but with a small-order component
};
// Returns: "non-canonical point encoding", "point not on the curve", "point not in the
// prime-order subgroup".
std::string to_string(DecodeError e);

// Validated decoding: canonical, on the curve and in the prime subgroup (the subgroup check is a
// full multiplication by r). Returns: the point, or nullopt with the reason in `*why` when given.
std::optional<Point> decode(std::span<const std::uint8_t, 32> bytes, DecodeError* why = nullptr);

}  // namespace velmora_bandersnatch
