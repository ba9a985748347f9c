#pragma once
// The BLS12-381 group G1: y^2 = x^3 + 4 over Fp, in Jacobian coordinates (x = X/Z^2,
// y = Y/Z^3; Z = 0 is the point at infinity), with the Zcash encodings: big-endian x (and y),
// flags in the top three bits of the first byte (compressed, infinity, y is the larger root).
//
// Errors: only decoding fails (nullopt and a DecodeError). Thread: pure functions; the generator
// is a constant. Secrets: none: every function here is variable time and for public points (sums
// over secret choices go through g1_complete.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora_bls12_381/fp.hpp"

namespace velmora_bls12_381 {

struct G1Affine {
    Fp x;
    Fp y;
    bool infinity = true;

    // Returns: whether (x, y) satisfies the curve equation; true at infinity.
    bool is_on_curve() const;
    friend bool operator==(const G1Affine&, const G1Affine&) = default;
};

struct G1 {
    Fp x = Fp::zero();
    Fp y = Fp::one();
    Fp z = Fp::zero();

    static G1 identity() { return G1{}; }
    static G1 from_affine(const G1Affine& p) { return p.infinity ? G1{} : G1{p.x, p.y, Fp::one()}; }
    bool is_identity() const { return z.is_zero(); }
    // Returns: the affine form (one inversion; infinity for the identity).
    G1Affine to_affine() const;
};

// Returns: 2p, p + q (either may be the identity), -p; whether p and q are the same point.
G1 dbl(const G1& p);
G1 add(const G1& p, const G1& q);
G1 add(const G1& p, const G1Affine& q);  // mixed addition
G1 neg(const G1& p);
bool equal(const G1& p, const G1& q);
// Returns: many points in affine form, in order, with one inversion (identities at infinity).
std::vector<G1Affine> to_affine(std::span<const G1> points);
// Returns: k * P for a public little-endian scalar of any width (variable time).
G1 mul(const G1& p, std::span<const std::uint64_t> k);

// Returns: the standard generator.
const G1Affine& generator();
// Returns: whether r * P is the identity (variable time).
bool is_in_subgroup(const G1& p);

using Compressed = std::array<std::uint8_t, 48>;
using Uncompressed = std::array<std::uint8_t, 96>;

// Returns: the 48-byte or 96-byte encoding with its flags.
Compressed encode_compressed(const G1Affine& p);
Uncompressed encode_uncompressed(const G1Affine& p);

enum class DecodeError {
    BadFlags,       // flag bits that contradict the form or each other
    NonCanonical,   // a coordinate not below p, or bytes left over at infinity
    NotOnCurve,     // no such point on the curve
    NotInSubgroup,  // on the curve but outside the prime-order subgroup
};
// Returns: "invalid flag bits in a G1 point encoding", "non-canonical G1 point encoding", "G1
// point not on the curve", "G1 point not in the prime-order subgroup".
std::string to_string(DecodeError e);

// Decoding checks the flags, canonical coordinates and the curve equation; the subgroup check
// (costly) runs only when asked. Returns: the point, or nullopt with the reason in `*why` when
// given.
std::optional<G1Affine> decode_compressed(std::span<const std::uint8_t, 48> bytes,
                                          bool check_subgroup, DecodeError* why = nullptr);
std::optional<G1Affine> decode_uncompressed(std::span<const std::uint8_t, 96> bytes,
                                            bool check_subgroup, DecodeError* why = nullptr);
// For bytes whose digest was already matched against a pinned one (our own encodings of points
// known to lie on the curve): flags and canonical coordinates only, no curve equation. Never
// for bytes that are not pinned that way. Returns: as decode_uncompressed, never NotOnCurve.
std::optional<G1Affine> decode_uncompressed_pinned(std::span<const std::uint8_t, 96> bytes,
                                                   DecodeError* why = nullptr);

}  // namespace velmora_bls12_381
