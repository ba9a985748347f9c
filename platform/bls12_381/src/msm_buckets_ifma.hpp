#pragma once
// The bucket stage of msm_buckets.hpp on eight lanes of AVX-512 IFMA, picked at run time on
// CPUs that have it. The lane field holds eight elements as eight 52-bit limbs per lane, in
// Montgomery form with R = 2^416 and loosely reduced (below 2p, or below 2^416 where a product
// tolerates it). Elements enter it from the scalar form (R = 2^384) by a shift and leave it by
// one product; a product of an element in each form lands in the scalar form, which is how the
// additions use it. Final subtractions make every result canonical: the scalar stage's, bit for
// bit.
//
// Errors: none. Thread: pure functions on the caller's buffers; the CPU check runs once.
// Secrets: none: the MSMs take public or blinded data, and the stage is variable time.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora_bls12_381/g1.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_BLS12_381_IFMA 1
#endif

namespace velmora_bls12_381::detail::ifma {

// Whether the CPU (and the OS) offer AVX-512F and IFMA.
bool available();

#if defined(VELMORA_BLS12_381_IFMA)
// The contracts of first_round and reduce_buckets in msm_buckets.hpp (only when available());
// beta is null when no entry asks for the endomorphism. den and prefix are scratch, as there.
void first_round(std::span<const G1Affine> bases, std::span<const std::uint32_t> entries,
                 std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                 std::span<std::uint32_t> len, const Fp* beta, std::vector<Fp>& den,
                 std::vector<Fp>& prefix);
void reduce_buckets(std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                    std::span<std::uint32_t> len, std::vector<Fp>& den, std::vector<Fp>& prefix);

// The lane field's own operations on integers below 2^416 (seven 64-bit words, little-endian),
// one per lane, for the tests (only when available()).
using Wide = std::array<std::uint64_t, 7>;
// a * b / 2^416 modulo p, as the lane product leaves it: congruent, below a * b / 2^416 + p.
void mul_lanes(std::span<const Wide, 8> a, std::span<const Wide, 8> b, std::span<Wide, 8> out);
// a - p where a >= p, else a (a below 2p).
void canonical_lanes(std::span<const Wide, 8> a, std::span<Wide, 8> out);
// Scalar elements into the lane form (a shift by 32 bits: below 2^413) and back.
void to_lanes(std::span<const Fp, 8> a, std::span<Wide, 8> out);
void from_lanes(std::span<const Wide, 8> a, std::span<Fp, 8> out);
#endif

}  // namespace velmora_bls12_381::detail::ifma
