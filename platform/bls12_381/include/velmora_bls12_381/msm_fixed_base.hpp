#pragma once
// Multi-scalar multiplication over bases known in advance (the powers of a reference string).
//
// The table holds 2^(c j) * P for every base P and window j, so one MSM sorts the digits of all
// its windows into a single set of buckets: no bucket sums per window, no doublings, and a wide
// window (c = 16 for tens of thousands of bases) with fewer additions per point than the
// plain MSM. Scalars are first split by the curve's endomorphism, k = k1 + k2 * lambda with
// |k1|, |k2| < 2^127 (lambda^2 + lambda + 1 = r), and (x, y) -> (beta x, y) multiplies a point
// of the prime subgroup by lambda, so the table needs the windows of 128 bits only.
//
// Memory: ceil(128 / c) points of 104 bytes per base. For the 49,153 powers of a full-domain
// ring proof that is 8 x 49,153 x 104 B = 41 MB (c = 16); for the 1,537 of the small domain
// 1.9 MB (c = 11). Building it costs about 120 doublings per base (about 2 s of one core for
// the full domain).
// Thread: a built table is immutable and shared read-only; build and msm start worker threads
// and join them before returning. Secrets: none (variable time; see msm).
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"

namespace velmora_bls12_381 {

class FixedBaseTable {
  public:
    // At most this many bases (an entry names its table point in 30 bits).
    static constexpr std::size_t kMaxBases = std::size_t{1} << 25;

    // The table of `bases`, which must lie in the prime-order subgroup (the endomorphism is a
    // multiplication by lambda only there). window 0 picks the width for MSMs of about half the
    // bases; otherwise 4..16.
    // Returns: the table; nullopt for more than kMaxBases bases or a window out of range. Bases
    // outside the subgroup are not detected (the table is then wrong).
    static std::optional<FixedBaseTable> build(std::span<const G1Affine> bases,
                                               unsigned threads = 0, unsigned window = 0);

    // A table whose points were kept (window j of base i at j * bases + i, as points() lists
    // them): nullopt unless there are exactly bases * windows of them for the window, which
    // must be in range. The points are taken as they are: check them before.
    // Returns: the table, owning the points.
    static std::optional<FixedBaseTable> from_points(std::size_t bases, unsigned window,
                                                     std::vector<G1Affine> points);
    // Returns: the width build() picks for this many bases, and the windows a table of that
    // width holds.
    static unsigned default_window(std::size_t bases);
    static unsigned windows_for(unsigned window) { return (128 + window - 1) / window; }

    std::span<const G1Affine> points() const { return points_; }
    std::size_t size() const { return n_; }
    unsigned window() const { return c_; }
    std::size_t memory_bytes() const { return points_.size() * sizeof(G1Affine); }

  private:
    friend G1 msm(const FixedBaseTable& table, std::span<const Scalar> scalars, unsigned threads);
    std::size_t n_ = 0;
    unsigned c_ = 0;
    unsigned windows_ = 0;
    std::vector<G1Affine> points_;  // window j of base i at j * n_ + i
};

// sum k_i * P_i over the first scalars.size() bases of the table (extra scalars beyond size()
// are ignored): the same point as msm(bases, scalars), with at most `threads` threads
// (0 = all cores). Variable time: for public or blinded scalars only.
// Returns: the sum; the identity for no scalars. Few scalars take the plain MSM over the
// table's first window instead (the same point).
G1 msm(const FixedBaseTable& table, std::span<const Scalar> scalars, unsigned threads = 0);

}  // namespace velmora_bls12_381
