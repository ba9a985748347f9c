#pragma once
// Polynomials as coefficient vectors (lowest degree first) over Fq.
#include <span>
#include <vector>

#include "velmora_ring_proof/fft.hpp"

namespace velmora_ring_proof {

// f(z) by Horner's rule.
Fq evaluate(std::span<const Fq> f, const Fq& z);
// The quotient of f / (X - z); the remainder f(z) is dropped.
std::vector<Fq> divide_by_linear(std::span<const Fq> f, const Fq& z);
// f * (X - z).
std::vector<Fq> multiply_by_linear(std::span<const Fq> f, const Fq& z);
// The quotient of f / (X^n - 1), exact when X^n - 1 divides f (the remainder is dropped).
std::vector<Fq> divide_by_vanishing(std::span<const Fq> f, std::size_t n);

}  // namespace velmora_ring_proof
