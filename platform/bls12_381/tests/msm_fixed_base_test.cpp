// The fixed-base MSM against single multiplications and the plain MSM: scalars where the split
// k = k1 + k2 * lambda has its edges, bases that repeat or cancel, every window width.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "test_util.hpp"
#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"
#include "velmora_bls12_381/msm_fixed_base.hpp"

using namespace velmora_bls12_381;
using test_util::random_scalar;
using test_util::times_generator;

namespace {

// r, lambda and lambda^2 (lambda^2 + lambda + 1 = r) as scalars.
constexpr Scalar kR{0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                    0x73eda753299d7d48ULL};
constexpr Scalar kLambda{0x00000000ffffffffULL, 0xac45a4010001a402ULL, 0, 0};

Scalar plus(Scalar a, std::int64_t d) {
    const bool down = d < 0;
    std::uint64_t c = static_cast<std::uint64_t>(down ? -d : d);
    for (auto& limb : a) {
        const std::uint64_t before = limb;
        limb = down ? limb - c : limb + c;
        c = down ? (before < c ? 1 : 0) : (limb < c ? 1 : 0);
    }
    return a;
}

Scalar minus(const Scalar& a, const Scalar& b) {
    Scalar out{};
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = a[i] - b[i] - borrow;
        borrow = (a[i] < b[i] || (a[i] == b[i] && borrow)) ? 1 : 0;
    }
    return out;
}

Scalar lambda_squared() {
    // r - lambda - 1
    Scalar out{};
    std::uint64_t borrow = 0;
    const Scalar l1 = plus(kLambda, 1);
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = kR[i] - l1[i] - borrow;
        borrow = (kR[i] < l1[i] || (kR[i] == l1[i] && borrow)) ? 1 : 0;
    }
    return out;
}

Scalar half_lambda() {
    return Scalar{(kLambda[0] >> 1) | (kLambda[1] << 63), kLambda[1] >> 1, 0, 0};
}

std::vector<G1Affine> distinct_bases(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    G1 p = times_generator(rng());
    const G1 step = times_generator(rng());
    std::vector<G1> points;
    for (std::size_t i = 0; i < n; ++i) {
        points.push_back(p);
        p = add(p, step);
    }
    return to_affine(points);
}

}  // namespace

TEST(FixedBaseMsm, EdgeScalarsGiveTheirMultiples) {
    const struct {
        const char* name;
        Scalar k;
    } cases[] = {
        {"zero", Scalar{}},
        {"one", Scalar{1, 0, 0, 0}},
        {"r - 1", plus(kR, -1)},
        {"r", kR},
        {"r + 1", plus(kR, 1)},
        {"2^256 - 1", Scalar{~0ULL, ~0ULL, ~0ULL, ~0ULL}},
        {"lambda - 1", plus(kLambda, -1)},
        {"lambda", kLambda},
        {"lambda + 1", plus(kLambda, 1)},
        {"lambda / 2", half_lambda()},
        {"lambda / 2 + 1", plus(half_lambda(), 1)},
        {"lambda / 2 + 2", plus(half_lambda(), 2)},
        {"lambda^2", lambda_squared()},
        {"lambda^2 - 1", plus(lambda_squared(), -1)},
        {"lambda^2 + 2^31 - 1", plus(lambda_squared(), 0x7fffffff)},
        {"2^128", Scalar{0, 0, 1, 0}},
        {"2^255 - 19", plus(Scalar{0, 0, 0, 1ULL << 63}, -19)},
    };
    const auto bases = distinct_bases(3, 1);
    // Window 4 keeps even one scalar on the fixed-base path.
    for (unsigned window : {4U, 9U}) {
        const auto table = FixedBaseTable::build(bases, 1, window);
        ASSERT_TRUE(table.has_value());
        for (const auto& c : cases) {
            const G1 one = msm(*table, std::vector<Scalar>{c.k}, 1);
            EXPECT_TRUE(equal(one, mul(G1::from_affine(bases[0]), c.k)))
                << c.name << ", window " << window;
            // The same scalar on all three bases, and beside a random one.
            std::mt19937_64 rng(5);
            const std::vector<Scalar> three{c.k, random_scalar(rng), c.k};
            G1 expected = G1::identity();
            for (std::size_t i = 0; i < 3; ++i)
                expected = add(expected, mul(G1::from_affine(bases[i]), three[i]));
            EXPECT_TRUE(equal(msm(*table, three, 1), expected)) << c.name << ", window " << window;
        }
    }
}

TEST(FixedBaseMsm, MatchesThePlainMsm) {
    std::mt19937_64 rng(16);
    auto bases = distinct_bases(2000, 2);
    bases[7] = bases[3];     // a repeated base, given the same scalar below
    bases[9] = bases[5];     // a repeated base, given k and r - k below
    bases[11] = G1Affine{};  // a base at infinity
    for (unsigned window : {0U, 4U, 7U, 12U}) {
        const auto table = FixedBaseTable::build(bases, 3, window);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->size(), bases.size());
        for (std::size_t n : {0, 1, 2, 31, 300, 2000}) {
            std::vector<Scalar> scalars(n);
            for (std::size_t i = 0; i < n; ++i) {
                scalars[i] = random_scalar(rng);
                if (i % 7 == 3) scalars[i] = Scalar{};
                if (i % 13 == 1) scalars[i] = Scalar{~0ULL, ~0ULL, ~0ULL, ~0ULL};
            }
            if (n > 10) {
                // Equal points in one bucket and a point meeting its negation.
                scalars[7] = scalars[3];
                scalars[5] = Scalar{5, 0, 0, 0};
                scalars[9] = plus(kR, -5);
            }
            for (unsigned threads : {1U, 3U})
                EXPECT_TRUE(equal(msm(*table, scalars, threads),
                                  msm(std::span(bases).first(n), scalars, 1)))
                    << "window " << window << ", " << n << " scalars, " << threads << " threads";
        }
    }
}

// The widest window on enough scalars to take the fixed-base path, and more scalars than bases.
TEST(FixedBaseMsm, WideWindowOnManyScalars) {
    const auto bases = distinct_bases(13000, 3);
    const auto table = FixedBaseTable::build(bases, 0, 16);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->window(), 16U);
    EXPECT_EQ(table->memory_bytes(), 8 * bases.size() * sizeof(G1Affine));
    std::mt19937_64 rng(17);
    std::vector<Scalar> scalars(13005);
    for (auto& k : scalars)
        k = random_scalar(rng);
    EXPECT_TRUE(equal(msm(*table, scalars, 2), msm(bases, scalars, 2)));
}

// Scalars below lambda / 2 split into themselves, so their digits pick the buckets: the top or
// the lowest buckets only, or one bucket per window, on wide windows whose bucket sums are summed
// by lanes. The second half of the bases repeats the first, and one base is at infinity.
TEST(FixedBaseMsm, BucketPatternsMatchThePlainMsm) {
    constexpr std::size_t kN = 8192;
    auto bases = distinct_bases(kN / 2, 6);
    bases[kN / 2 - 1] = G1Affine{};
    bases.resize(kN);
    std::copy_n(bases.begin(), kN / 2, bases.begin() + kN / 2);
    for (unsigned window : {12U, 16U}) {
        const auto table = FixedBaseTable::build(bases, 0, window);
        ASSERT_TRUE(table.has_value());
        const std::uint64_t half = std::uint64_t{1} << (window - 1);
        const std::uint64_t full = std::uint64_t{1} << window;
        // Full windows below 2^124.
        const unsigned windows = 124 / window;
        std::mt19937_64 rng(window);
        auto from_digits = [&](auto digit) {
            Scalar k{};
            for (unsigned j = 0; j < windows; ++j) {
                const std::uint64_t v = digit();
                const unsigned at = j * window;
                k[at / 64] |= v << (at % 64);
                if (at % 64 + window > 64) k[at / 64 + 1] |= v >> (64 - at % 64);
            }
            return k;
        };
        const Scalar same = random_scalar(rng);
        const struct {
            const char* name;
            std::function<Scalar(std::size_t)> scalar;
            bool cancels = false;
        } cases[] = {
            {"random", [&](std::size_t) { return random_scalar(rng); }},
            {"top buckets only",
             [&](std::size_t) { return from_digits([&] { return half - 3 + rng() % 7; }); }},
            {"lowest buckets only",
             [&](std::size_t) {
                 return from_digits([&] {
                     const std::uint64_t d = rng() % 5;
                     return d < 3 ? d : full + 2 - d;  // 0, 1, 2, -1, -2
                 });
             }},
            {"one scalar for all", [&](std::size_t) { return same; }},
            {"one for all",
             [&](std::size_t) {
                 return Scalar{1, 0, 0, 0};
             }},
            // Every digit 1: one bucket of more entries than a run gathers at once.
            {"digit 1 in every window for all",
             [&](std::size_t) { return from_digits([] { return std::uint64_t{1}; }); }},
            {"k and r - k on repeated bases",
             [&](std::size_t i) {
                 std::mt19937_64 pair(i % (kN / 2));
                 Scalar k = random_scalar(pair);
                 k[3] >>= 1;  // below r
                 return i < kN / 2 ? k : minus(kR, k);
             },
             true},
        };
        for (const auto& c : cases) {
            std::vector<Scalar> scalars(kN);
            for (std::size_t i = 0; i < kN; ++i)
                scalars[i] = c.scalar(i);
            // MSMs of 1024 points at most: their windows' few buckets take the chain.
            const G1 expected = test_util::msm_in_slices(bases, scalars, 1024);
            EXPECT_TRUE(equal(msm(*table, scalars, 1), expected))
                << c.name << ", window " << window;
            if (c.cancels) {
                EXPECT_TRUE(expected.is_identity()) << "window " << window;
            }
        }
    }
}

TEST(FixedBaseMsm, RejectsWindowsOutOfRange) {
    const auto bases = distinct_bases(2, 4);
    for (unsigned window : {1U, 3U, 17U, 64U})
        EXPECT_FALSE(FixedBaseTable::build(bases, 1, window).has_value()) << window;
}
