#pragma once
// Radix-2 FFTs over the BLS12-381 scalar field (the Bandersnatch base field Fq), whose
// multiplicative group has a subgroup of order 2^32.
#include <cstddef>
#include <span>
#include <vector>

#include <velmora_bandersnatch/field.hpp>

namespace velmora_ring_proof {

using Fq = velmora_bandersnatch::Fq;

// The subgroup of the n-th roots of unity (n a power of two, at most 2^32).
class Domain {
  public:
    explicit Domain(std::size_t n);

    std::size_t size() const { return n_; }
    const Fq& omega() const { return omega_; }
    // omega^i for 0 <= i < n.
    Fq element(std::size_t i) const;

    // Coefficients (at most n, zero-padded) to the values at omega^0..omega^(n-1), in place.
    void fft(std::vector<Fq>& values, unsigned threads) const;
    // Values at omega^0..omega^(n-1) to the n coefficients, in place.
    void ifft(std::vector<Fq>& values, unsigned threads) const;

  private:
    void transform(std::span<Fq> a, const std::vector<Fq>& twiddles, unsigned threads) const;

    std::size_t n_;
    unsigned log_n_;
    Fq omega_;
    Fq n_inv_;
    std::vector<Fq> twiddles_;      // omega^j, j < n/2
    std::vector<Fq> inv_twiddles_;  // omega^-j, j < n/2
};

}  // namespace velmora_ring_proof
