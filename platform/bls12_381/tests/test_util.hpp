#pragma once
// Small helpers shared by the G1 tests: deterministic scalars and multiples of the generator.
#include <random>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"

namespace velmora_bls12_381::test_util {

// A scalar below 2^255 (the scalar field's range), from a seeded generator.
inline Scalar random_scalar(std::mt19937_64& rng) {
    Scalar k{rng(), rng(), rng(), rng() >> 1};
    return k;
}

inline G1 times_generator(std::uint64_t m) {
    std::array<std::uint64_t, 1> k{m};
    return mul(G1::from_affine(generator()), k);
}

}  // namespace velmora_bls12_381::test_util
