#pragma once
// Small helpers shared by the G1 tests: deterministic scalars and multiples of the generator.
#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"

namespace velmora_bls12_381::test_util {

// A scalar below 2^255 (the scalar field's range), from a seeded generator.
inline Scalar random_scalar(std::mt19937_64& rng) {
    Scalar k{rng(), rng(), rng(), rng() >> 1};
    return k;
}

// The MSM as a sum of MSMs over consecutive slices of at most `slice` points, one thread: a
// reference for a large MSM whose own buckets take other paths (few buckets per window take the
// plain chain of running sums).
inline G1 msm_in_slices(std::span<const G1Affine> bases, std::span<const Scalar> scalars,
                        std::size_t slice) {
    G1 sum = G1::identity();
    for (std::size_t at = 0; at < scalars.size(); at += slice) {
        const std::size_t m = std::min(slice, scalars.size() - at);
        sum = add(sum, msm(bases.subspan(at, m), scalars.subspan(at, m), 1));
    }
    return sum;
}

inline G1 times_generator(std::uint64_t m) {
    std::array<std::uint64_t, 1> k{m};
    return mul(G1::from_affine(generator()), k);
}

}  // namespace velmora_bls12_381::test_util
