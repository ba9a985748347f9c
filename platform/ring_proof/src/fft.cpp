#include "velmora_ring_proof/fft.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include <velmora_bls12_381/parallel.hpp>

namespace velmora_ring_proof {
namespace {

using velmora_bls12_381::parallel_for;
using velmora_bls12_381::thread_count;

// A generator of the 2^32-th roots of unity: 7^((p-1)/2^32).
const Fq& two_adic_root() {
    static const Fq root = Fq::from_decimal(
        "10238227357739495823651030575849232062558860180284477541189508159991286009131");
    return root;
}

// Below this many butterflies a stage runs on one thread: starting threads costs more.
constexpr std::size_t kParallelButterflies = 1 << 12;
// The early stages run block by block on slices of at most this many elements (256 KiB), which
// stay in the core's cache, instead of one pass over the whole array per stage.
constexpr std::size_t kCacheSlice = 1 << 13;

// One stage's butterflies t in [begin, end): t = block * m + j pairs a[i0] and a[i0 + m] with
// i0 = 2 * block * m + j and twiddle tw[j * step]. The first of every block has twiddle one.
void stage(std::span<Fq> a, const Fq* tw, std::size_t m, std::size_t step, std::size_t begin,
           std::size_t end) {
    if (m == 1) {
        for (std::size_t t = begin; t < end; ++t) {
            const Fq v = a[2 * t + 1];
            a[2 * t + 1] = a[2 * t] - v;
            a[2 * t] = a[2 * t] + v;
        }
        return;
    }
    std::size_t t = begin;
    while (t < end) {
        std::size_t j = t & (m - 1);
        const std::size_t block_end = std::min(end, t - j + m);
        Fq* lo = a.data() + ((t - j) << 1);
        Fq* hi = lo + m;
        if (j == 0) {
            const Fq v = hi[0];
            hi[0] = lo[0] - v;
            lo[0] = lo[0] + v;
            ++j;
            ++t;
        }
        for (; t < block_end; ++t, ++j) {
            const Fq v = hi[j] * tw[j * step];
            hi[j] = lo[j] - v;
            lo[j] = lo[j] + v;
        }
    }
}

// The last stage of an inverse transform with the 1/n scaling folded in: a0/n + a1 (w^j/n).
void last_stage_scaled(std::span<Fq> a, const Fq* tw_scaled, const Fq& n_inv, std::size_t begin,
                       std::size_t end) {
    const std::size_t m = a.size() / 2;
    for (std::size_t j = begin; j < end; ++j) {
        const Fq v = a[j + m] * tw_scaled[j];
        const Fq u = a[j] * n_inv;
        a[j + m] = u - v;
        a[j] = u + v;
    }
}

}  // namespace

Domain::Domain(std::size_t n) : n_(n) {
    if (n < 2 || !std::has_single_bit(n) || n > (std::size_t{1} << 32))
        throw std::invalid_argument("FFT domain size must be a power of two in [2, 2^32]");
    log_n_ = static_cast<unsigned>(std::countr_zero(n));
    omega_ = two_adic_root();
    for (unsigned i = log_n_; i < 32; ++i)
        omega_ = omega_.square();
    n_inv_ = Fq::from_u64(n).inverse();
    twiddles_.resize(n / 2);
    inv_twiddles_.resize(n / 2);
    scaled_inv_twiddles_.resize(n / 2);
    const Fq omega_inv = omega_.inverse();
    Fq w = Fq::one(), wi = Fq::one();
    for (std::size_t j = 0; j < n / 2; ++j) {
        twiddles_[j] = w;
        inv_twiddles_[j] = wi;
        scaled_inv_twiddles_[j] = wi * n_inv_;
        w *= omega_;
        wi *= omega_inv;
    }
}

Fq Domain::element(std::size_t i) const {
    i %= n_;
    if (i < n_ / 2) return twiddles_[i];
    return -twiddles_[i - n_ / 2];
}

void Domain::transform(std::span<Fq> a, const std::vector<Fq>& tw, std::size_t used, bool inverse,
                       unsigned threads) const {
    // Bit-reversal permutation, then decimation in time.
    for (std::size_t i = 1, j = 0; i < n_; ++i) {
        std::size_t bit = n_ >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // With only the first n/2^s inputs non-zero, every block of 2^s holds one value after the
    // permutation (at its start), and its first s stages turn it into 2^s copies of that value.
    std::size_t first_m = 1;
    while (first_m < n_ && used <= n_ / (2 * first_m))
        first_m *= 2;
    if (first_m > 1)
        for (std::size_t b = 0; b < n_; b += first_m)
            std::fill(a.begin() + static_cast<std::ptrdiff_t>(b + 1),
                      a.begin() + static_cast<std::ptrdiff_t>(b + first_m), a[b]);
    // Stages whose blocks fit in one of `parts` equal slices run slice by slice, each slice on
    // its own thread from start to end; only the last log2(parts) stages need a join per stage.
    const std::size_t half_n = n_ / 2;
    std::size_t parts = 1;
    if (half_n >= kParallelButterflies)
        while (parts * 2 <= thread_count(threads) && parts * 2 <= n_ / 2)
            parts *= 2;
    // An inverse transform keeps its last stage out of the slices to fold the 1/n scaling in.
    const std::size_t slice = std::min({n_ / parts, kCacheSlice, inverse ? n_ / 2 : n_});
    const std::size_t slices = n_ / slice;
    if (first_m < slice)
        parallel_for(slices, static_cast<unsigned>(parts),
                     [&](std::size_t begin, std::size_t end, std::size_t) {
                         for (std::size_t p = begin; p < end; ++p)
                             for (std::size_t m = first_m; m < slice; m <<= 1)
                                 stage(a, tw.data(), m, n_ / (2 * m), p * slice / 2,
                                       (p + 1) * slice / 2);
                     });
    for (std::size_t m = std::max(slice, first_m); m < n_; m <<= 1) {
        const bool last = 2 * m == n_;
        parallel_for(half_n, static_cast<unsigned>(parts),
                     [&](std::size_t begin, std::size_t end, std::size_t) {
                         if (last && inverse)
                             last_stage_scaled(a, scaled_inv_twiddles_.data(), n_inv_, begin, end);
                         else
                             stage(a, tw.data(), m, n_ / (2 * m), begin, end);
                     });
    }
}

void Domain::fft(std::vector<Fq>& values, unsigned threads) const {
    if (values.size() > n_) throw std::invalid_argument("more coefficients than the FFT domain");
    const std::size_t used = values.size();
    values.resize(n_, Fq::zero());
    transform(values, twiddles_, used, false, threads);
}

void Domain::ifft(std::vector<Fq>& values, unsigned threads) const {
    if (values.size() != n_) throw std::invalid_argument("inverse FFT needs one value per point");
    transform(values, inv_twiddles_, n_, true, threads);
}

}  // namespace velmora_ring_proof
