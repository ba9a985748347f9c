// The base field's product: the assembly form (on CPUs with MULX/ADX) against the portable one at
// the edges of the input range and where the final subtraction of p decides the result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velmora_bls12_381/fp.hpp"

namespace {

namespace d = velmora_bls12_381::detail;
using velmora_bls12_381::Fp;
using velmora_bls12_381::FpLimbs;

// Whether the Montgomery product r of a and b came out of its sum at p or above, so that only the
// final subtraction brought it below p: then r * 2^384 < a * b (otherwise r * 2^384 >= a * b).
bool needed_final_subtraction(const FpLimbs& a, const FpLimbs& b, const FpLimbs& r) {
    std::array<d::u64, 12> ab{};
    for (std::size_t i = 0; i < 6; ++i) {
        d::u64 carry = 0;
        for (std::size_t j = 0; j < 6; ++j) {
            const d::u128 s = static_cast<d::u128>(a[j]) * b[i] + ab[i + j] + carry;
            ab[i + j] = static_cast<d::u64>(s);
            carry = static_cast<d::u64>(s >> 64);
        }
        ab[i + 6] = carry;
    }
    for (std::size_t i = 12; i-- > 0;) {
        const d::u64 shifted = i >= 6 ? r[i - 6] : 0;
        if (shifted != ab[i]) return shifted < ab[i];
    }
    return false;
}

bool below_p(const FpLimbs& v) {
    FpLimbs tmp{};
    return d::sub6(tmp, v, d::kModulus) != 0;
}

FpLimbs p_minus(d::u64 k) {
    FpLimbs v = d::kModulus;
    v[0] -= k;  // p's lowest limb is far above the k used here
    return v;
}

// Unoptimised, the assembly product does not compile (see mont_mul): only the portable one runs.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__)
bool has_adx() {
    return d::cpu_has_adx;
}
FpLimbs adx_product(const FpLimbs& a, const FpLimbs& b) {
    return d::mont_mul_adx(a, b);
}
#else
bool has_adx() {
    return false;
}
FpLimbs adx_product(const FpLimbs& a, const FpLimbs& b) {
    return d::mont_mul_portable(a, b);
}
#endif

}  // namespace

// from_limbs takes any integer below 2^384 (about 4.9 p): each reads back as itself modulo p.
TEST(Bls12381Fp, FromLimbsReducesEveryIntegerBelowTwoTo384) {
    auto reduce = [](FpLimbs v) {
        for (;;) {
            FpLimbs diff{};
            if (d::sub6(diff, v, d::kModulus)) return v;
            v = diff;
        }
    };
    auto times = [](d::u64 k) {
        FpLimbs v{}, acc{};
        for (d::u64 i = 0; i < k; ++i) {
            d::add6(v, acc, d::kModulus);
            acc = v;
        }
        return acc;
    };
    std::vector<FpLimbs> inputs{FpLimbs{},   p_minus(1),
                                d::kModulus, times(2),
                                times(4),    FpLimbs{~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL}};
    for (d::u64 k = 1; k <= 4; ++k) {
        FpLimbs v = times(k), one{1, 0, 0, 0, 0, 0};
        d::add6(v, v, one);  // kp + 1
        inputs.push_back(v);
    }
    std::mt19937_64 rng(384);
    for (int i = 0; i < 50; ++i)
        inputs.push_back(FpLimbs{rng(), rng(), rng(), rng(), rng(), rng()});
    for (const FpLimbs& v : inputs)
        EXPECT_EQ(Fp::from_limbs(v).to_limbs(), reduce(v)) << v[5] << " " << v[0];
}

TEST(Bls12381Fp, ProductFormsAgreeAtTheEdges) {
    if (!has_adx()) GTEST_SKIP() << "no MULX/ADX: only the portable product runs here";
    const FpLimbs zero{}, one{1, 0, 0, 0}, two{2, 0, 0, 0};
    const FpLimbs all_ones{~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL};  // from_limbs' widest input
    FpLimbs half = d::kModulus;                                        // (p - 1) / 2
    for (std::size_t i = 0; i < 6; ++i)
        half[i] = (half[i] >> 1) | (i < 5 ? half[i + 1] << 63 : 0);
    FpLimbs high_limbs_of_p = d::kModulus;  // below p only in the lowest limb
    high_limbs_of_p[0] = 0;
    struct Case {
        std::string name;
        FpLimbs a, b;
    };
    const std::vector<Case> cases = {
        {"zero times p-1", zero, p_minus(1)},
        {"one times one", one, one},
        {"one times p-1", one, p_minus(1)},
        {"p-1 squared", p_minus(1), p_minus(1)},
        {"p-1 times p-2", p_minus(1), p_minus(2)},
        {"p-2 times two", p_minus(2), two},
        {"(p-1)/2 squared", half, half},
        {"(p-1)/2 times p-1", half, p_minus(1)},
        {"p's upper limbs times p-1", high_limbs_of_p, p_minus(1)},
        {"R mod p times p-1", d::kR1, p_minus(1)},
        {"2^384-1 times R^2 mod p", all_ones, d::kR2},
        {"2^384-1 times p-1", all_ones, p_minus(1)},
        {"2^384-1 times one", all_ones, one},
    };
    for (const Case& c : cases) {
        const FpLimbs r = adx_product(c.a, c.b);
        EXPECT_EQ(r, d::mont_mul_portable(c.a, c.b)) << c.name;
        EXPECT_TRUE(below_p(r)) << c.name;
    }
}

// Products of values just below p, where about one in ten needs the final subtraction: every
// result must match, and the subtraction must have been exercised many times.
TEST(Bls12381Fp, ProductsThatNeedTheFinalSubtractionAgree) {
    if (!has_adx()) GTEST_SKIP() << "no MULX/ADX: only the portable product runs here";
    std::mt19937_64 rng(381);
    int subtracted = 0;
    for (int i = 0; i < 20000; ++i) {
        FpLimbs a = p_minus(1 + rng() % 1000), b = p_minus(1 + rng() % 1000);
        if (i % 2) {  // and values below p that differ from it in every limb
            for (std::size_t k = 0; k < 5; ++k)
                b[k] = rng();
            b[5] = d::kModulus[5] - 1;
        }
        const FpLimbs r = adx_product(a, b);
        ASSERT_EQ(r, d::mont_mul_portable(a, b)) << i;
        ASSERT_TRUE(below_p(r)) << i;
        subtracted += needed_final_subtraction(a, b, r);
    }
    EXPECT_GT(subtracted, 500);
    EXPECT_LT(subtracted, 10000);
}
