#pragma once
// G1 in homogeneous projective coordinates (x = X/Z, y = Y/Z) with the complete addition law for
// a = 0 curves (Renes, Costello and Batina, 2016): one formula for every pair of points,
// doubling and the identity included, and no branch. Sums over secret choices (which rows a
// prover selected) go through here, so that their timing does not depend on the choices.
//
// Errors: none; every function is total. Thread: pure functions.
// Secrets: scalars and indices passed here may be secret; callers wipe their own copies (the
// functions keep none). The points returned are not wiped.
#include <cstdint>
#include <span>

#include "velmora_bls12_381/g1.hpp"

namespace velmora_bls12_381 {

struct G1Complete {
    Fp x = Fp::zero();
    Fp y = Fp::one();
    Fp z = Fp::zero();

    static G1Complete identity() { return G1Complete{}; }
    // Returns: the projective form; the affine point at infinity maps to the identity without a
    // branch.
    static G1Complete from_affine(const G1Affine& p);
    G1 to_jacobian() const { return G1{x * z, y * z.square(), z}; }
};

// Returns: p + q for every pair (doubling and the identity included); -p.
G1Complete add_complete(const G1Complete& p, const G1Complete& q);
G1Complete neg(const G1Complete& p);
// Returns: p when the mask is all ones, q when it is zero.
G1Complete select(std::uint64_t mask, const G1Complete& p, const G1Complete& q);
// Returns: k * P over all 256 bits of k, the same work for every k.
G1Complete mul_constant_time(const G1Complete& p, const std::array<std::uint64_t, 4>& k);
// Returns: sum k_i * P_i over all 256 bits of every k_i, the same work for any points and
// scalars: 4-bit windows with shared doublings, each window's multiple read by a full scan of
// the point's 16 multiples (which are wiped afterwards). Extra scalars or points are ignored.
G1Complete msm_constant_time(std::span<const G1Complete> points,
                             std::span<const std::array<std::uint64_t, 4>> scalars);
// Returns: table[index], reading every entry (the index stays hidden). An index past the end
// stops the process (velmora_secret::fatal): callers keep it in range.
G1Affine lookup_constant_time(std::span<const G1Affine> table, std::size_t index);

}  // namespace velmora_bls12_381
