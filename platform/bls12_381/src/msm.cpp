#include "velmora_bls12_381/msm.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "velmora_bls12_381/parallel.hpp"

#include "msm_buckets.hpp"
#include "msm_running_sums.hpp"

namespace velmora_bls12_381 {
namespace {

// Signed c-bit digits of every scalar, window by window: k = sum d_w 2^(c w) with
// -2^(c-1) <= d_w < 2^(c-1) (the top window takes the final carry).
std::vector<std::int32_t> signed_digits(std::span<const Scalar> scalars, unsigned c,
                                        unsigned windows) {
    std::vector<std::int32_t> out(scalars.size() * windows);
    const std::int64_t half = std::int64_t{1} << (c - 1);
    const std::int64_t full = std::int64_t{1} << c;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const Scalar& k = scalars[i];
        std::int64_t carry = 0;
        for (unsigned w = 0; w < windows; ++w) {
            const unsigned start = w * c;
            std::uint64_t v = 0;
            if (start < 256) {
                const unsigned limb = start / 64, shift = start % 64;
                v = k[limb] >> shift;
                if (shift + c > 64 && limb + 1 < 4) v |= k[limb + 1] << (64 - shift);
                v &= static_cast<std::uint64_t>(full - 1);
            }
            std::int64_t d = static_cast<std::int64_t>(v) + carry;
            carry = d >= half ? 1 : 0;
            d -= carry * full;
            out[w * scalars.size() + i] = static_cast<std::int32_t>(d);
        }
    }
    return out;
}

// Estimated field multiplications for n points with c-bit windows: about six per point and
// window for batched affine additions, and per bucket 27 for the chain of running sums or about
// 15 where there are buckets enough for lanes (as measured on 16384 and 49152 points).
unsigned best_window(std::size_t n) {
    unsigned best = 2;
    double best_cost = 1e300;
    for (unsigned c = 2; c <= 16; ++c) {
        const double windows = 256.0 / c + 1;
        const std::size_t buckets = std::size_t{1} << (c - 1);
        const double per_bucket = buckets >= detail::RunningSums::kMinLaned ? 15.0 : 27.0;
        const double cost =
            windows * (6.0 * static_cast<double>(n) + per_bucket * static_cast<double>(buckets));
        if (cost < best_cost) {
            best_cost = cost;
            best = c;
        }
    }
    return best;
}

G1 msm_serial(std::span<const G1Affine> bases, std::span<const Scalar> scalars) {
    const std::size_t n = bases.size();
    if (n == 0) return G1::identity();
    const unsigned c = best_window(n);
    const unsigned windows = 256 / c + 1;
    const std::vector<std::int32_t> digits = signed_digits(scalars, c, windows);
    const std::size_t buckets = std::size_t{1} << (c - 1);
    std::vector<G1Affine> buf(n);
    std::vector<std::uint32_t> entries;
    std::vector<std::uint32_t> start(buckets), len(buckets), fill(buckets);
    std::vector<Fp> den, prefix;
    den.reserve(n / 2);
    G1 result = G1::identity();
    for (unsigned w = windows; w-- > 0;) {
        for (unsigned i = 0; i < c; ++i)
            result = dbl(result);
        const std::int32_t* d = digits.data() + w * n;
        // Counting sort of the point indices by bucket (|digit| - 1), the sign in the top bit:
        // the points themselves are read where they are.
        std::fill(len.begin(), len.end(), 0);
        for (std::size_t i = 0; i < n; ++i)
            if (d[i] != 0) ++len[static_cast<std::size_t>(d[i] < 0 ? -d[i] : d[i]) - 1];
        std::uint32_t off = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            start[b] = off;
            fill[b] = off;
            off += len[b];
        }
        entries.resize(off);
        for (std::size_t i = 0; i < n; ++i) {
            if (d[i] == 0) continue;
            const std::size_t b = static_cast<std::size_t>(d[i] < 0 ? -d[i] : d[i]) - 1;
            entries[fill[b]++] =
                static_cast<std::uint32_t>(i) | (d[i] < 0 ? detail::kEntryNeg : 0U);
        }
        detail::first_round<false>(bases, entries, buf, start, len, Fp::one(), den, prefix);
        detail::reduce_buckets(buf, start, len, den, prefix);
        detail::RunningSums sums(buckets, den, prefix);
        for (std::size_t b = buckets; b-- > 0;)
            sums.push(len[b] ? buf[start[b]] : G1Affine{});
        result = add(result, sums.finish());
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
