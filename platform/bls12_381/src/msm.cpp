#include "velmora_bls12_381/msm.hpp"

#include <vector>

#include "velmora_bls12_381/parallel.hpp"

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
// window for batched affine additions, and 27 per bucket for the running sums.
unsigned best_window(std::size_t n) {
    unsigned best = 2;
    double best_cost = 1e300;
    for (unsigned c = 2; c <= 16; ++c) {
        const double windows = 256.0 / c + 1;
        const double cost = windows * (6.0 * static_cast<double>(n) + 27.0 * (1 << (c - 1)));
        if (cost < best_cost) {
            best_cost = cost;
            best = c;
        }
    }
    return best;
}

// Sums the points of every bucket: each round adds neighbouring pairs within each bucket, all
// with one shared inversion, until a bucket holds at most one point. Pairs that need no
// inversion (an infinity, or a point and its negation) get the denominator 1; equal points are
// doubled (lambda = 3 x^2 / 2 y).
void reduce_buckets(std::vector<G1Affine>& buf, const std::vector<std::uint32_t>& start,
                    std::vector<std::uint32_t>& len) {
    std::vector<Fp> den, prefix;
    for (;;) {
        den.clear();
        for (std::size_t b = 0; b < len.size(); ++b) {
            const G1Affine* pts = buf.data() + start[b];
            for (std::uint32_t j = 0; j + 1 < len[b]; j += 2) {
                const G1Affine& p = pts[j];
                const G1Affine& q = pts[j + 1];
                if (p.infinity || q.infinity)
                    den.push_back(Fp::one());
                else if (!(p.x == q.x))
                    den.push_back(q.x - p.x);
                else
                    den.push_back(p.y == q.y ? p.y.doubled() : Fp::one());
            }
        }
        if (den.empty()) return;
        prefix.resize(den.size());
        Fp acc = Fp::one();
        for (std::size_t i = 0; i < den.size(); ++i) {
            prefix[i] = acc;
            acc *= den[i];
        }
        Fp inv = acc.inverse();
        for (std::size_t i = den.size(); i-- > 0;) {
            const Fp d = den[i];
            den[i] = inv * prefix[i];  // now 1 / d
            inv *= d;
        }
        std::size_t k = 0;
        for (std::size_t b = 0; b < len.size(); ++b) {
            const std::uint32_t l = len[b];
            if (l < 2) continue;
            G1Affine* pts = buf.data() + start[b];
            std::uint32_t j = 0;
            for (; j + 1 < l; j += 2, ++k) {
                const G1Affine& p = pts[j];
                const G1Affine& q = pts[j + 1];
                G1Affine& out = pts[j / 2];  // never beyond j: safe in place
                if (p.infinity) {
                    out = q;
                } else if (q.infinity) {
                    out = p;
                } else if (!(p.x == q.x)) {
                    const Fp lambda = (q.y - p.y) * den[k];
                    const Fp x3 = lambda.square() - p.x - q.x;
                    const Fp y3 = lambda * (p.x - x3) - p.y;
                    out.x = x3;
                    out.y = y3;
                    out.infinity = false;
                } else if (p.y == q.y) {
                    const Fp xx = p.x.square();
                    const Fp lambda = (xx.doubled() + xx) * den[k];
                    const Fp x3 = lambda.square() - p.x.doubled();
                    const Fp y3 = lambda * (p.x - x3) - p.y;
                    out.x = x3;
                    out.y = y3;
                    out.infinity = false;
                } else {
                    out = G1Affine{};
                }
            }
            if (j < l) pts[j / 2] = pts[j];
            len[b] = (l + 1) / 2;
        }
    }
}

G1 msm_serial(std::span<const G1Affine> bases, std::span<const Scalar> scalars) {
    const std::size_t n = bases.size();
    if (n == 0) return G1::identity();
    const unsigned c = best_window(n);
    const unsigned windows = 256 / c + 1;
    const std::vector<std::int32_t> digits = signed_digits(scalars, c, windows);
    const std::size_t buckets = std::size_t{1} << (c - 1);
    std::vector<G1Affine> buf(n);
    std::vector<std::uint32_t> start(buckets), len(buckets);
    G1 result = G1::identity();
    for (unsigned w = windows; w-- > 0;) {
        for (unsigned i = 0; i < c; ++i)
            result = dbl(result);
        const std::int32_t* d = digits.data() + w * n;
        // Counting sort of the points by bucket (|digit| - 1), negated for negative digits.
        std::fill(len.begin(), len.end(), 0);
        for (std::size_t i = 0; i < n; ++i)
            if (d[i] != 0) ++len[static_cast<std::size_t>(d[i] < 0 ? -d[i] : d[i]) - 1];
        std::uint32_t off = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            start[b] = off;
            off += len[b];
        }
        std::vector<std::uint32_t> fill(start);
        for (std::size_t i = 0; i < n; ++i) {
            if (d[i] == 0) continue;
            const std::size_t b = static_cast<std::size_t>(d[i] < 0 ? -d[i] : d[i]) - 1;
            G1Affine p = bases[i];
            if (d[i] < 0) p.y = -p.y;
            buf[fill[b]++] = p;
        }
        reduce_buckets(buf, start, len);
        G1 running = G1::identity();
        G1 sum = G1::identity();
        for (std::size_t b = buckets; b-- > 0;) {
            if (len[b]) running = add(running, buf[start[b]]);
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
