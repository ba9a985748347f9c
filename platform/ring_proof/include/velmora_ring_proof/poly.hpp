#pragma once
// Polynomials as coefficient vectors (lowest degree first) over Fq.
//
// Errors: none; the functions are total. Thread: pure functions, single-threaded.
// Secrets: none treated as such: the arithmetic is constant time per element, but lengths and
// the prover's use of them are public.
#include <span>
#include <vector>

#include "velmora_ring_proof/fft.hpp"

namespace velmora_ring_proof {

// Returns: f(z) by Horner's rule (zero for the empty polynomial).
Fq evaluate(std::span<const Fq> f, const Fq& z);
// Returns: the quotient of f / (X - z), one coefficient shorter; the remainder f(z) is dropped
// (empty for fewer than two coefficients).
std::vector<Fq> divide_by_linear(std::span<const Fq> f, const Fq& z);
// Replaces f by f * (X - z), one coefficient longer (in place: reserve the room to spare a copy).
void multiply_by_linear(std::vector<Fq>& f, const Fq& z);
// Returns: the quotient of f / (X^n - 1), exact when X^n - 1 divides f (the remainder is
// dropped; empty when f has at most n coefficients).
std::vector<Fq> divide_by_vanishing(std::span<const Fq> f, std::size_t n);

}  // namespace velmora_ring_proof
