#include "velmora_bls12_381/msm.hpp"

#include <algorithm>
#include <array>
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

// Replaces every element of den (none may be zero) by its inverse, with one field inversion
// (Montgomery's trick). The products run on four interleaved chains: each step of a chain waits
// for the product before it, and four independent ones keep the multiplier busy.
void batch_invert(std::vector<Fp>& den, std::vector<Fp>& prefix) {
    constexpr std::size_t kLanes = 4;
    const std::size_t m = den.size();
    prefix.resize(m);
    std::array<Fp, kLanes> acc{Fp::one(), Fp::one(), Fp::one(), Fp::one()};
    std::size_t i = 0;
    for (; i + kLanes <= m; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            prefix[i + l] = acc[l];
            acc[l] = acc[l] * den[i + l];
        }
    }
    for (std::size_t l = 0; i < m; ++i, ++l) {
        prefix[i] = acc[l];
        acc[l] = acc[l] * den[i];
    }
    // One inversion of the four chains' product, then each chain's own inverse.
    const Fp a01 = acc[0] * acc[1];
    const Fp a23 = acc[2] * acc[3];
    const Fp all = (a01 * a23).inverse();
    const Fp inv01 = all * a23;
    const Fp inv23 = all * a01;
    std::array<Fp, kLanes> inv{inv01 * acc[1], inv01 * acc[0], inv23 * acc[3], inv23 * acc[2]};
    // The tail beyond the last full group went to lanes 0, 1, ... in order.
    const std::size_t full = m - m % kLanes;
    for (std::size_t j = m; j-- > full;) {
        const std::size_t l = j - full;
        const Fp d = den[j];
        den[j] = inv[l] * prefix[j];
        inv[l] = inv[l] * d;
    }
    for (std::size_t j = full; j > 0; j -= kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            const std::size_t k = j - kLanes + l;
            const Fp d = den[k];
            den[k] = inv[l] * prefix[k];
            inv[l] = inv[l] * d;
        }
    }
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
        batch_invert(den, prefix);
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

// Gathers each bucket's points through their indices (sign in the top bit) into buf at the
// bucket's start, prefetching a few entries ahead since the bases are read out of order, and
// adds the first pairs on the way with one shared inversion; an odd last point is kept.
// Afterwards len[b] holds the halved counts.
void first_round(std::span<const G1Affine> bases, const std::vector<std::uint32_t>& entries,
                 std::vector<G1Affine>& buf, const std::vector<std::uint32_t>& start,
                 std::vector<std::uint32_t>& len, std::vector<Fp>& den, std::vector<Fp>& prefix) {
    constexpr std::uint32_t kNeg = 0x80000000U;
    constexpr std::size_t kAhead = 8;
    den.clear();
    const std::size_t total = entries.size();
    for (std::size_t b = 0; b < len.size(); ++b) {
        const std::size_t s = start[b];
        for (std::uint32_t j = 0; j < len[b]; ++j) {
            if (s + j + kAhead < total) __builtin_prefetch(&bases[entries[s + j + kAhead] & ~kNeg]);
            const std::uint32_t e = entries[s + j];
            G1Affine p = bases[e & ~kNeg];
            if (e & kNeg) p.y = -p.y;
            buf[s + j] = p;
            if (j & 1) {
                const G1Affine& q = buf[s + j - 1];
                const bool plain = !p.infinity && !q.infinity && !(p.x == q.x);
                den.push_back(plain ? p.x - q.x : Fp::one());  // others summed apart below
            }
        }
    }
    batch_invert(den, prefix);
    std::size_t k = 0;
    for (std::size_t b = 0; b < len.size(); ++b) {
        const std::uint32_t l = len[b];
        G1Affine* pts = buf.data() + start[b];
        std::uint32_t j = 0;
        for (; j + 1 < l; j += 2, ++k) {
            const G1Affine p = pts[j];
            const G1Affine q = pts[j + 1];
            if (p.infinity || q.infinity || p.x == q.x) {
                // An infinity or equal x (never with distinct reference-string points): the
                // general formulas and an inversion of their own.
                pts[j / 2] = add(G1::from_affine(p), q).to_affine();
                continue;
            }
            const Fp lambda = (q.y - p.y) * den[k];
            const Fp x3 = lambda.square() - p.x - q.x;
            pts[j / 2] = G1Affine{x3, lambda * (p.x - x3) - p.y, false};
        }
        if (j < l) pts[j / 2] = pts[j];
        len[b] = (l + 1) / 2;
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
            entries[fill[b]++] = static_cast<std::uint32_t>(i) | (d[i] < 0 ? 0x80000000U : 0U);
        }
        first_round(bases, entries, buf, start, len, den, prefix);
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
