#pragma once
// The bucket stage shared by both multi-scalar multiplications: points are gathered into their
// buckets through 4-byte entries and each bucket is summed by rounds of pairwise affine
// additions, every round with one shared inversion.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "msm_buckets_ifma.hpp"
#include "velmora_bls12_381/g1.hpp"

namespace velmora_bls12_381::detail {

// An entry names a base by index; the top bit negates it and the next one applies the
// endomorphism (x, y) -> (beta x, y).
inline constexpr std::uint32_t kEntryNeg = 0x80000000U;
inline constexpr std::uint32_t kEntryEndo = 0x40000000U;
inline constexpr std::uint32_t kEntryIndex = 0x3fffffffU;

// Replaces every element of den (none may be zero) by its inverse, with one field inversion
// (Montgomery's trick). The products run on four interleaved chains: each step of a chain waits
// for the product before it, and four independent ones keep the multiplier busy.
inline void batch_invert(std::vector<Fp>& den, std::vector<Fp>& prefix) {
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
inline void reduce_buckets_scalar(std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                                  std::span<std::uint32_t> len, std::vector<Fp>& den,
                                  std::vector<Fp>& prefix) {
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

// Gathers each bucket's points through their entries into buf at the bucket's start (start[b]
// indexes both entries and buf), prefetching a few entries ahead since the bases are read out
// of order, and adds the first pairs on the way with one shared inversion; an odd last point is
// kept. Afterwards len[b] holds the halved counts. With kEndo, entries may ask for the
// endomorphism (beta is used only then); the plain MSM never does and skips the test.
template <bool kEndo>
void first_round_scalar(std::span<const G1Affine> bases, std::span<const std::uint32_t> entries,
                        std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                        std::span<std::uint32_t> len, const Fp& beta, std::vector<Fp>& den,
                        std::vector<Fp>& prefix) {
    constexpr std::size_t kAhead = 8;
    den.clear();
    const std::size_t total = entries.size();
    for (std::size_t b = 0; b < len.size(); ++b) {
        const std::size_t s = start[b];
        for (std::uint32_t j = 0; j < len[b]; ++j) {
            if (s + j + kAhead < total)
                __builtin_prefetch(&bases[entries[s + j + kAhead] & kEntryIndex]);
            const std::uint32_t e = entries[s + j];
            G1Affine p = bases[e & kEntryIndex];
            if (e & kEntryNeg) p.y = -p.y;
            if constexpr (kEndo)
                if (e & kEntryEndo) p.x = p.x * beta;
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

// The stages above, on eight lanes where the CPU has AVX-512 IFMA (the same results).
inline void reduce_buckets(std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                           std::span<std::uint32_t> len, std::vector<Fp>& den,
                           std::vector<Fp>& prefix) {
#if defined(VELMORA_BLS12_381_IFMA)
    if (ifma::available()) return ifma::reduce_buckets(buf, start, len, den, prefix);
#endif
    reduce_buckets_scalar(buf, start, len, den, prefix);
}

template <bool kEndo>
void first_round(std::span<const G1Affine> bases, std::span<const std::uint32_t> entries,
                 std::span<G1Affine> buf, std::span<const std::uint32_t> start,
                 std::span<std::uint32_t> len, const Fp& beta, std::vector<Fp>& den,
                 std::vector<Fp>& prefix) {
#if defined(VELMORA_BLS12_381_IFMA)
    if (ifma::available())
        return ifma::first_round(bases, entries, buf, start, len, kEndo ? &beta : nullptr, den,
                                 prefix);
#endif
    first_round_scalar<kEndo>(bases, entries, buf, start, len, beta, den, prefix);
}

}  // namespace velmora_bls12_381::detail
