#pragma once
// Radix-2 FFTs over the BLS12-381 scalar field (the Bandersnatch base field Fq), whose
// multiplicative group has a subgroup of order 2^32.
//
// Errors: misuse throws std::invalid_argument (a bad domain size, too many coefficients, an
// inverse FFT of the wrong length); sizes come from the prover, never from outside input.
// Thread: a Domain is immutable after construction and may be shared; each transform may start
// up to `threads` threads (0: one per core) and joins them before it returns.
// Secrets: none; the values are treated as public.
#include <cstddef>
#include <span>
#include <vector>

#include <velmora_bandersnatch/field.hpp>

namespace velmora_ring_proof {

using Fq = velmora_bandersnatch::Fq;

// The subgroup of the n-th roots of unity (n a power of two, at most 2^32).
class Domain {
  public:
    // Throws std::invalid_argument "FFT domain size must be a power of two in [2, 2^32]".
    explicit Domain(std::size_t n);

    std::size_t size() const { return n_; }
    const Fq& omega() const { return omega_; }
    // Returns: omega^i (i taken modulo n).
    Fq element(std::size_t i) const;

    // Coefficients (at most n, zero-padded) to the values at omega^0..omega^(n-1), in place.
    // Throws std::invalid_argument "more coefficients than the FFT domain".
    void fft(std::vector<Fq>& values, unsigned threads) const;
    // Values at omega^0..omega^(n-1) to the n coefficients, in place.
    // Throws std::invalid_argument "inverse FFT needs one value per point".
    void ifft(std::vector<Fq>& values, unsigned threads) const;

  private:
    // `used`: how many leading inputs may be non-zero (the rest are zeros of the padding).
    // `inverse`: the last stage also scales by 1/n.
    void transform(std::span<Fq> a, const std::vector<Fq>& twiddles, std::size_t used, bool inverse,
                   unsigned threads) const;

    std::size_t n_;
    unsigned log_n_;
    Fq omega_;
    Fq n_inv_;
    std::vector<Fq> twiddles_;             // omega^j, j < n/2
    std::vector<Fq> inv_twiddles_;         // omega^-j, j < n/2
    std::vector<Fq> scaled_inv_twiddles_;  // omega^-j / n, j < n/2
};

}  // namespace velmora_ring_proof
