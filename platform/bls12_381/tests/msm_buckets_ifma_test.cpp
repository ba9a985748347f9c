// The eight-lane bucket stage against the scalar one: the lane field's product, reduction and
// conversions on the edges of their ranges, then whole bucket layouts (empty, single, around a
// group of eight, thousands) with infinities, cancelling pairs, repeated bases and the
// endomorphism. Skipped on CPUs without AVX-512 IFMA.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "msm_buckets.hpp"
#include "msm_buckets_ifma.hpp"
#include "test_util.hpp"

using namespace velmora_bls12_381;
using detail::ifma::Wide;

namespace {

#if defined(VELMORA_BLS12_381_IFMA)

// Widens six limbs to seven words with a zero top word, so the value is unchanged and below 2^384.
Wide wide(const FpLimbs& v) {
    return Wide{v[0], v[1], v[2], v[3], v[4], v[5], 0};
}

// a * 2^k + c for a below 2^384 and k < 64 (no word may overflow past 2^448).
Wide shifted(const FpLimbs& a, unsigned k, std::uint64_t c = 0) {
    // Word i takes a[i] << k plus the bits that spill out of word i-1. For k = 32, word 1 is the
    // low half of a[1] moved up, joined with the high half of a[0]. Word 6 gets only the spill
    // from a[5].
    Wide r{};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::uint64_t lo = i < 6 ? a[i] << k : 0;
        // The k > 0 guard is needed because a shift by 64 is undefined, and with k = 0 nothing
        // spills.
        const std::uint64_t hi = i > 0 && k > 0 ? a[i - 1] >> (64 - k) : 0;
        r[i] = lo | hi;
    }
    // Adds c at word 0 and ripples the carry upward, stopping as soon as no carry remains.
    for (std::size_t i = 0; i < 7 && c; ++i) {
        r[i] += c;
        // A wrapped sum is smaller than what was added, so that comparison is the carry out.
        c = r[i] < c ? 1 : 0;
    }
    return r;
}

// Adds two seven-word values with a carry and drops the final carry, so callers must keep sums
// below 2^448, as kP + kP and the lane values here do.
Wide plus(Wide a, const Wide& b) {
    unsigned carry = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        const std::uint64_t s = a[i] + b[i];
        const unsigned c1 = s < a[i];
        a[i] = s + carry;
        // The carry out is set if either the word sum or the added incoming carry wrapped.
        carry = c1 | (a[i] < s);
    }
    return a;
}

// Strict less-than, compared from the most significant word down; equal values give false.
bool below(const Wide& a, const Wide& b) {
    for (std::size_t i = 7; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// The element a modulo p, for a below 2^448, word by word (each below p).
Fp value(const Wide& a) {
    // two64 is the element 2^64, with limb 1 set. Horner's rule from the top word gives the sum of
    // a[i] * 2^(64 i) mod p.
    const Fp two64 = Fp::from_limbs(FpLimbs{0, 1, 0, 0, 0, 0});
    Fp v = Fp::zero();
    for (std::size_t i = 7; i-- > 0;)
        v = v * two64 + Fp::from_u64(a[i]);
    return v;
}

// The inverse of the 2^416 factor the lane product divides out, per the test below. Multiplying a
// lane value by it gives the element that lane holds.
const Fp kInv416 = Fp::from_limbs(detail::pow2_mod(416)).inverse();
const Wide kP = wide(detail::kModulus);
// 2p, the bound every lane product must stay strictly under.
const Wide k2P = plus(kP, kP);

// Uniform below 2^bits. Full words below the bit count are raw draws, the straddling word keeps
// its top bits, and higher words stay zero. For bits = 381, words 0 to 4 are full, word 5 gets
// rng() >> 3 (61 bits) and word 6 is zero. For 416, word 6 gets 32 bits.
Wide random_wide(std::mt19937_64& rng, unsigned bits) {
    Wide r{};
    for (std::size_t i = 0; i < 7; ++i) {
        const unsigned from = 64 * static_cast<unsigned>(i);
        r[i] = bits > from ? (bits - from >= 64 ? rng() : rng() >> (64 - (bits - from))) : 0;
    }
    return r;
}

// A runtime skip: a binary built with IFMA may still run on a CPU without it.
#define SKIP_WITHOUT_IFMA() \
    if (!detail::ifma::available()) GTEST_SKIP() << "no AVX-512 IFMA on this CPU"

TEST(IfmaLaneField, ProductIsMontgomeryAndStaysBelowTwoP) {
    SKIP_WITHOUT_IFMA();
    // One factor anywhere below 2^416, the other below p (or both below 2p): the product is
    // a b / 2^416 mod p, below 2p, as the bucket stage's bounds assume.
    const FpLimbs pm1{detail::kModulus[0] - 1, detail::kModulus[1], detail::kModulus[2],
                      detail::kModulus[3],     detail::kModulus[4], detail::kModulus[5]};
    // 2^416 - 1: six all-ones words (384 bits) plus 32 ones in word 6.
    const Wide top = [] {
        Wide w{};
        for (std::size_t i = 0; i < 6; ++i)
            w[i] = ~std::uint64_t{0};
        w[6] = (std::uint64_t{1} << 32) - 1;
        return w;
    }();
    // 2^381 is bit 61 of word 5 (320 + 61).
    const Wide two381 = shifted(FpLimbs{0, 0, 0, 0, 0, std::uint64_t{1} << 61}, 0);
    const struct {
        const char* what;
        Wide a, b;
    } cases[] = {
        {"zero", Wide{}, wide(pm1)},
        {"one times one", Wide{1}, Wide{1}},
        {"(p-1) squared", wide(pm1), wide(pm1)},
        {"p times p-1", kP, wide(pm1)},
        {"2p-1 squared", plus(kP, wide(pm1)), plus(kP, wide(pm1))},
        {"2^416-1 times p-1", top, wide(pm1)},
        {"2^416-1 times 1", top, Wide{1}},
        {"(p-1) 2^32 times p-1", shifted(pm1, 32), wide(pm1)},
        {"2^381 times 2^381-1", two381,
         shifted(FpLimbs{~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, (1ULL << 61) - 1}, 0)},
        {"p 2^35 times p-1", shifted(detail::kModulus, 35), wide(pm1)},
        {"2^381 + 1 times 2p - 1", shifted(FpLimbs{0, 0, 0, 0, 0, 1ULL << 61}, 0, 1),
         plus(kP, wide(pm1))},
    };
    std::mt19937_64 rng(416);
    std::vector<std::pair<Wide, Wide>> all;
    for (const auto& c : cases)
        all.emplace_back(c.a, c.b);
    // b is redrawn until it is below p, the precondition for a factor reaching 2^416. The a bound
    // alternates between 2^416 and 2^413 to cover both the extreme and the typical range.
    for (int i = 0; i < 400; ++i) {
        Wide b = random_wide(rng, 381);
        while (!below(b, kP))
            b = random_wide(rng, 381);
        all.emplace_back(random_wide(rng, i % 2 ? 416 : 413), b);
    }
    // mul_lanes takes eight lanes at once. The 11 named cases plus 400 random ones give 411 pairs,
    // so the last group holds 3 pairs and 5 zero lanes, which are not checked.
    for (std::size_t at = 0; at < all.size(); at += 8) {
        std::array<Wide, 8> a{}, b{}, out{};
        for (std::size_t l = 0; l < 8 && at + l < all.size(); ++l) {
            a[l] = all[at + l].first;
            b[l] = all[at + l].second;
        }
        detail::ifma::mul_lanes(a, b, out);
        for (std::size_t l = 0; l < 8 && at + l < all.size(); ++l) {
            // The first entries of all are the named cases, in order.
            const std::string what = at + l < std::size(cases) ? cases[at + l].what : "random";
            // The reference product runs through Fp, so reducing out[l] modulo p via value() makes
            // the unreduced lane comparable.
            EXPECT_EQ(value(out[l]), value(a[l]) * value(b[l]) * kInv416) << what;
            EXPECT_TRUE(below(out[l], k2P)) << what;
        }
    }
}

// canonical_lanes must map values below 2p to the range [0, p); the table covers both sides of p.
TEST(IfmaLaneField, FinalSubtractionAndConversions) {
    SKIP_WITHOUT_IFMA();
    // canonical: the values below 2p around p.
    const Wide pm1 = wide(FpLimbs{detail::kModulus[0] - 1, detail::kModulus[1], detail::kModulus[2],
                                  detail::kModulus[3], detail::kModulus[4], detail::kModulus[5]});
    // Bit 60 of word 5 is 2^380.
    const Wide two380 = shifted(FpLimbs{0, 0, 0, 0, 0, 1ULL << 60}, 0);  // below p
    const struct {
        Wide in;
        Wide want;
    } reductions[] = {
        {Wide{}, Wide{}}, {Wide{1}, Wide{1}},           {pm1, pm1},
        {kP, Wide{}},     {plus(kP, Wide{1}), Wide{1}}, {plus(kP, pm1), pm1},
        {two380, two380}, {plus(kP, two380), two380},
    };
    std::array<Wide, 8> in{}, out{};
    // Exactly eight cases fill the one eight-lane call.
    static_assert(std::size(reductions) == 8);
    for (std::size_t i = 0; i < 8; ++i)
        in[i] = reductions[i].in;
    detail::ifma::canonical_lanes(in, out);
    for (std::size_t i = 0; i < std::size(reductions); ++i)
        EXPECT_EQ(out[i], reductions[i].want) << "case " << i;

    // Into the lane form and back, also from unreduced lane values up to 2^416 - 1.
    std::mt19937_64 rng(32);
    const Fp minus_one = -Fp::one();
    // These include the limbs detail::kR1, a curve x coordinate, a random 380-bit value (the top
    // word shifted right by 4 keeps 60 bits) and -2 from doubling -1.
    const std::array<Fp, 8> elems{
        Fp::zero(),
        Fp::one(),
        minus_one,
        Fp::from_u64(2),
        Fp::from_limbs(detail::kR1),
        test_util::times_generator(5).to_affine().x,
        Fp::from_limbs(FpLimbs{rng(), rng(), rng(), rng(), rng(), rng() >> 4}),
        minus_one.doubled()};
    std::array<Wide, 8> lanes{};
    detail::ifma::to_lanes(elems, lanes);
    std::array<Fp, 8> back{};
    detail::ifma::from_lanes(lanes, back);
    for (std::size_t l = 0; l < 8; ++l) {
        // to_lanes output is below 2^413, which is bit 29 of word 6 (384 + 29).
        EXPECT_TRUE(below(lanes[l], Wide{0, 0, 0, 0, 0, 0, 1ULL << 29})) << "lane " << l;
        EXPECT_EQ(back[l], elems[l]) << "lane " << l;
        // The lane form is the element times 2^416 mod p.
        EXPECT_EQ(value(lanes[l]) * kInv416, elems[l]) << "lane " << l;
    }
    // p 2^34 and p 2^35 added (what the subtractions add), and the largest lane value.
    std::array<Wide, 8> loose{};
    // Adding p * 2^35 on even lanes or p * 2^34 on odd lanes leaves each value unchanged mod p, so
    // from_lanes must still return the original element.
    for (std::size_t l = 0; l < 8; ++l)
        loose[l] = plus(lanes[l], shifted(detail::kModulus, l % 2 ? 34 : 35));
    // Lane 7 is replaced by 2^416 - 1. Its expectation is computed from its own value, so the loop
    // after from_lanes checks only lanes 0 to 6.
    loose[7] = Wide{~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, (1ULL << 32) - 1};
    detail::ifma::from_lanes(loose, back);
    for (std::size_t l = 0; l < 7; ++l)
        EXPECT_EQ(back[l], elems[l]) << "lane " << l;
    EXPECT_EQ(back[7], value(loose[7]) * kInv416);
}

// A bucket layout: the sizes of the buckets and how their entries pick bases.
enum class Pick { Distinct, Repeated, Cancelling, WithInfinity, Endomorphism };

// Buckets are laid out back to back: sizes[b] entries for bucket b, chosen by the rule in pick.
struct Layout {
    const char* name;
    std::vector<std::uint32_t> sizes;
    Pick pick;
};

// buf has one point slot per entry; len[b] is how many leading slots of bucket b are live after a
// round.
struct Stage {
    std::vector<G1Affine> buf;
    std::vector<std::uint32_t> len;
};

TEST(IfmaBucketStage, MatchesTheScalarStage) {
    SKIP_WITHOUT_IFMA();
    std::mt19937_64 rng(8);
    // Bases: distinct multiples of the generator, and the point at infinity last.
    std::vector<G1> jac;
    for (std::uint64_t m = 1; m <= 64; ++m)
        jac.push_back(test_util::times_generator(m * 0x9e3779b97f4a7c15ULL));
    std::vector<G1Affine> bases = to_affine(jac);
    // The default G1Affine is appended as the point at infinity, at index 64, after the 64
    // multiples.
    bases.push_back(G1Affine{});
    const std::uint32_t infinity = static_cast<std::uint32_t>(bases.size() - 1);
    // Both stages receive the same random beta and are compared only with each other. The
    // group-law check below skips endomorphism layouts.
    const Fp beta = Fp::from_limbs(FpLimbs{rng(), rng(), rng(), rng(), rng(), rng() >> 4});

    const std::vector<Layout> layouts{
        {"no buckets", {}, Pick::Distinct},
        {"empty buckets", {0, 0, 0}, Pick::Distinct},
        {"single points", {1, 1, 0, 1}, Pick::Distinct},
        {"seven, eight, nine", {7, 8, 9}, Pick::Distinct},
        {"one group of pairs", {16}, Pick::Distinct},
        {"groups and a tail", {3, 17, 1, 30, 2, 5}, Pick::Distinct},
        {"a thousand buckets", std::vector<std::uint32_t>(1000, 5), Pick::Distinct},
        {"large buckets", {2000, 1500, 999, 4}, Pick::Distinct},
        {"repeated bases", {2, 4, 8, 9, 33, 200}, Pick::Repeated},
        {"P + (-P)", {2, 4, 8, 9, 33, 200}, Pick::Cancelling},
        {"infinities", {2, 3, 8, 9, 40, 300}, Pick::WithInfinity},
        {"endomorphism", {7, 8, 9, 64, 500}, Pick::Endomorphism},
    };
    for (const Layout& layout : layouts) {
        // start[b] is the offset of bucket b's first entry in entries.
        std::vector<std::uint32_t> start, entries;
        for (const std::uint32_t n : layout.sizes) {
            start.push_back(static_cast<std::uint32_t>(entries.size()));
            for (std::uint32_t i = 0; i < n; ++i) {
                // The draw always happens, so rng advances the same way for every pick. Only
                // WithInfinity and Endomorphism keep it, as an index from 0 to 63.
                std::uint32_t e = static_cast<std::uint32_t>(rng() % (bases.size() - 1));
                switch (layout.pick) {
                    case Pick::Distinct:
                        // A stride of 7 over 64 bases, which are coprime, gives distinct bases for
                        // any 64 consecutive entries.
                        e = static_cast<std::uint32_t>((entries.size() * 7) % (bases.size() - 1));
                        break;
                    case Pick::Repeated:  // runs of one base: equal points, doubled
                        // Each run of four consecutive entries shares a base, cycling through
                        // bases 0, 1 and 2.
                        e = static_cast<std::uint32_t>((entries.size() / 4) % 3);
                        break;
                    case Pick::Cancelling:  // a base and its negation, side by side
                        // Consecutive entries 2j and 2j+1 share a base, and the odd one carries
                        // the negation flag.
                        e = static_cast<std::uint32_t>((entries.size() / 2) % 5) |
                            (entries.size() % 2 ? detail::kEntryNeg : 0U);
                        break;
                    case Pick::WithInfinity:
                        if (rng() % 3 == 0) e = infinity;
                        break;
                    case Pick::Endomorphism:
                        // Both flags are ORed onto the index bits, independently.
                        if (rng() % 2) e |= detail::kEntryEndo;
                        if (rng() % 2) e |= detail::kEntryNeg;
                        break;
                }
                entries.push_back(e);
            }
        }
        const bool endo = layout.pick == Pick::Endomorphism;
        auto run = [&](bool lanes) {
            // len starts at the full bucket sizes; each round rewrites it.
            Stage st{std::vector<G1Affine>(entries.size()), layout.sizes};
            std::vector<Fp> den, prefix;
            if (lanes) {
                // The lane stage takes beta as a pointer, null when the endomorphism is off. The
                // scalar stage selects this by template and is given Fp::one() as beta instead.
                detail::ifma::first_round(bases, entries, st.buf, start, st.len,
                                          endo ? &beta : nullptr, den, prefix);
            } else if (endo) {
                detail::first_round_scalar<true>(bases, entries, st.buf, start, st.len, beta, den,
                                                 prefix);
            } else {
                detail::first_round_scalar<false>(bases, entries, st.buf, start, st.len, Fp::one(),
                                                  den, prefix);
            }
            // A snapshot after the first round, so both rounds are compared and not just the final
            // result.
            Stage first = st;
            if (lanes)
                detail::ifma::reduce_buckets(st.buf, start, st.len, den, prefix);
            else
                detail::reduce_buckets_scalar(st.buf, start, st.len, den, prefix);
            return std::pair{first, st};
        };
        const auto [first_want, want] = run(false);
        const auto [first_got, got] = run(true);
        // Only the live len[b] slots of each bucket are compared; slots past them may differ.
        for (const auto& [w, g, stage] : {std::tuple{&first_want, &first_got, "first round"},
                                          std::tuple{&want, &got, "reduced"}}) {
            // ASSERT ends the layout at the first mismatch, which keeps large layouts from
            // reporting thousands of failures.
            ASSERT_EQ(g->len, w->len) << layout.name << ", " << stage;
            for (std::size_t b = 0; b < w->len.size(); ++b)
                for (std::uint32_t j = 0; j < w->len[b]; ++j)
                    ASSERT_EQ(g->buf[start[b] + j], w->buf[start[b] + j])
                        << layout.name << ", " << stage << ", bucket " << b << ", point " << j;
        }
        // The reduced buckets hold their sums: check one against the group law directly.
        for (std::size_t b = 0; b < layout.sizes.size(); ++b) {
            // Empty buckets have no sum to check. Endomorphism entries would need beta applied,
            // which this loop does not do.
            if (layout.sizes[b] == 0 || endo) continue;
            G1 sum = G1::identity();
            for (std::uint32_t i = 0; i < layout.sizes[b]; ++i) {
                const std::uint32_t e = entries[start[b] + i];
                // kEntryIndex masks off the flags, and the negation flag flips y.
                G1Affine p = bases[e & detail::kEntryIndex];
                if (e & detail::kEntryNeg) p.y = -p.y;
                sum = add(sum, p);
            }
            // After reduction, a bucket's sum sits in its first slot.
            EXPECT_EQ(got.buf[start[b]], sum.to_affine()) << layout.name << ", bucket " << b;
            // Only the first non-empty bucket is checked against the group law.
            break;
        }
    }
}

#else

// A build without IFMA support must report the lanes as unavailable.
TEST(IfmaBucketStage, AbsentOffX86) {
    EXPECT_FALSE(detail::ifma::available());
}

#endif

}  // namespace
