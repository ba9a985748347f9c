#include "velmora_ring_proof/fft.hpp"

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
    const Fq omega_inv = omega_.inverse();
    Fq w = Fq::one(), wi = Fq::one();
    for (std::size_t j = 0; j < n / 2; ++j) {
        twiddles_[j] = w;
        inv_twiddles_[j] = wi;
        w *= omega_;
        wi *= omega_inv;
    }
}

Fq Domain::element(std::size_t i) const {
    i %= n_;
    if (i < n_ / 2) return twiddles_[i];
    return -twiddles_[i - n_ / 2];
}

void Domain::transform(std::span<Fq> a, const std::vector<Fq>& tw, unsigned threads) const {
    // Bit-reversal permutation, then decimation in time.
    for (std::size_t i = 1, j = 0; i < n_; ++i) {
        std::size_t bit = n_ >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Stages whose blocks fit in one of `parts` equal slices run slice by slice, each slice on
    // its own thread from start to end; only the last log2(parts) stages need a join per stage.
    const std::size_t half_n = n_ / 2;
    std::size_t parts = 1;
    if (half_n >= kParallelButterflies)
        while (parts * 2 <= thread_count(threads) && parts * 2 <= n_ / 2)
            parts *= 2;
    auto butterflies = [&](std::size_t m, std::size_t begin, std::size_t end) {
        const std::size_t step = n_ / (2 * m);
        for (std::size_t t = begin; t < end; ++t) {
            const std::size_t j = t & (m - 1);
            const std::size_t i0 = ((t - j) << 1) + j;
            const std::size_t i1 = i0 + m;
            Fq v = a[i1] * tw[j * step];
            a[i1] = a[i0] - v;
            a[i0] = a[i0] + v;
        }
    };
    const std::size_t slice = n_ / parts;
    std::size_t m = 1;
    parallel_for(parts, static_cast<unsigned>(parts),
                 [&](std::size_t begin, std::size_t end, std::size_t) {
                     for (std::size_t p = begin; p < end; ++p)
                         for (std::size_t mm = 1; mm < slice; mm <<= 1)
                             butterflies(mm, p * slice / 2, (p + 1) * slice / 2);
                 });
    for (m = slice; m < n_; m <<= 1)
        parallel_for(
            half_n, static_cast<unsigned>(parts),
            [&](std::size_t begin, std::size_t end, std::size_t) { butterflies(m, begin, end); });
}

void Domain::fft(std::vector<Fq>& values, unsigned threads) const {
    if (values.size() > n_) throw std::invalid_argument("more coefficients than the FFT domain");
    values.resize(n_, Fq::zero());
    transform(values, twiddles_, threads);
}

void Domain::ifft(std::vector<Fq>& values, unsigned threads) const {
    if (values.size() != n_) throw std::invalid_argument("inverse FFT needs one value per point");
    transform(values, inv_twiddles_, threads);
    for (auto& v : values)
        v *= n_inv_;
}

}  // namespace velmora_ring_proof
