#include "velmora_bls12_381/msm.hpp"

#include <bit>
#include <vector>

#include "velmora_bls12_381/parallel.hpp"

namespace velmora_bls12_381 {
namespace {

constexpr unsigned kScalarBits = 255;

// The c-bit window of k starting at bit `start`.
unsigned window(const Scalar& k, unsigned start, unsigned c) {
    const unsigned limb = start / 64;
    const unsigned shift = start % 64;
    std::uint64_t v = k[limb] >> shift;
    if (shift + c > 64 && limb + 1 < 4) v |= k[limb + 1] << (64 - shift);
    return static_cast<unsigned>(v & ((std::uint64_t{1} << c) - 1));
}

unsigned window_bits(std::size_t n) {
    if (n < 32) return 3;
    return static_cast<unsigned>(std::bit_width(n)) - 3;
}

G1 msm_serial(std::span<const G1Affine> bases, std::span<const Scalar> scalars) {
    const std::size_t n = bases.size();
    const unsigned c = window_bits(n);
    const unsigned windows = (kScalarBits + c - 1) / c;
    std::vector<G1> buckets((std::size_t{1} << c) - 1);
    G1 result = G1::identity();
    for (unsigned w = windows; w-- > 0;) {
        for (unsigned i = 0; i < c; ++i)
            result = dbl(result);
        std::fill(buckets.begin(), buckets.end(), G1::identity());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned d = window(scalars[i], w * c, c);
            if (d) buckets[d - 1] = add(buckets[d - 1], bases[i]);
        }
        G1 running = G1::identity();
        G1 sum = G1::identity();
        for (std::size_t j = buckets.size(); j-- > 0;) {
            running = add(running, buckets[j]);
            sum = add(sum, running);
        }
        result = add(result, sum);
    }
    return result;
}

}  // namespace

G1 msm(std::span<const G1Affine> bases, std::span<const Scalar> scalars, unsigned threads) {
    const std::size_t n = std::min(bases.size(), scalars.size());
    const unsigned parts = static_cast<unsigned>(
        std::min<std::size_t>(thread_count(threads), std::max<std::size_t>(1, n / 256)));
    std::vector<G1> partial(parts);
    parallel_for(n, parts, [&](std::size_t begin, std::size_t end, std::size_t part) {
        partial[part] =
            msm_serial(bases.subspan(begin, end - begin), scalars.subspan(begin, end - begin));
    });
    G1 total = G1::identity();
    for (const G1& p : partial)
        total = add(total, p);
    return total;
}

}  // namespace velmora_bls12_381
