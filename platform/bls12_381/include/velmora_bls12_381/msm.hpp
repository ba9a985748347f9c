#pragma once
// Multi-scalar multiplication sum(k_i * P_i) by Pippenger's bucket method, spread over threads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora_bls12_381/g1.hpp"

namespace velmora_bls12_381 {

// A scalar as four little-endian limbs (below 2^256; the scalar field's canonical integers).
using Scalar = std::array<std::uint64_t, 4>;

// Uses at most `threads` threads (0 = all cores). Extra bases or scalars beyond the shorter of
// the two are ignored. Variable time: for public or blinded scalars only.
// Returns: the sum (the identity for no terms). Errors: none. Thread: joins every thread it
// starts before it returns. Secrets: none kept; scalars must not be secret (see above).
G1 msm(std::span<const G1Affine> bases, std::span<const Scalar> scalars, unsigned threads = 0);

}  // namespace velmora_bls12_381
