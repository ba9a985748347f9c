#include <gtest/gtest.h>

#include <random>

#include "velmora_bandersnatch/field.hpp"
#include "velmora_test/hex.hpp"

namespace vb = velmora_bandersnatch;

namespace {

template <typename F>
F random_element(std::mt19937_64& rng) {
    std::array<std::uint8_t, 64> wide;
    for (auto& b : wide)
        b = static_cast<std::uint8_t>(rng());
    return F::from_bytes_le_mod(wide);
}

template <typename F>
void check_field_laws() {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200; ++i) {
        F a = random_element<F>(rng), b = random_element<F>(rng), c = random_element<F>(rng);
        EXPECT_EQ((a * b) * c, a * (b * c));
        EXPECT_EQ(a * (b + c), a * b + a * c);
        EXPECT_EQ((a - b) + b, a);
        EXPECT_EQ(a + (-a), F::zero());
        if (!a.is_zero()) {
            EXPECT_EQ(a * a.inverse(), F::one());
        }
        // Byte round trip keeps canonical values.
        auto back = F::from_bytes_le_canonical(a.to_bytes_le());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, a);
        // Squares have roots; the root squares back.
        auto root = (a * a).sqrt();
        ASSERT_TRUE(root.has_value());
        EXPECT_EQ(root->square(), a * a);
    }
}

// The modulus minus one, as 32 little-endian bytes.
template <typename F>
std::array<std::uint8_t, 32> modulus_minus(std::uint64_t k) {
    vb::Limbs m = F::P.modulus;
    m[0] -= k;  // the low limb of both moduli is large
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<std::uint8_t>(m[i / 8] >> (8 * (i % 8)));
    return out;
}

}  // namespace

TEST(BandersnatchField, BaseFieldLaws) {
    check_field_laws<vb::Fq>();
}
TEST(BandersnatchField, ScalarFieldLaws) {
    check_field_laws<vb::Fr>();
}

TEST(BandersnatchField, CanonicalBytesStopBelowTheModulus) {
    auto below = modulus_minus<vb::Fq>(1);
    auto v = vb::Fq::from_bytes_le_canonical(below);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, -vb::Fq::one());
    auto at = modulus_minus<vb::Fq>(0);
    EXPECT_FALSE(vb::Fq::from_bytes_le_canonical(at).has_value());
    EXPECT_FALSE(vb::Fr::from_bytes_le_canonical(modulus_minus<vb::Fr>(0)).has_value());
    // Reduction of an over-long value: m + 5 reduces to 5, whichever byte order it arrives in.
    auto m = modulus_minus<vb::Fr>(0);
    m[0] += 5;
    EXPECT_EQ(vb::Fr::from_bytes_le_mod(m), vb::Fr::from_u64(5));
    std::array<std::uint8_t, 32> be;
    std::reverse_copy(m.begin(), m.end(), be.begin());
    EXPECT_EQ(vb::Fr::from_bytes_be_mod(be), vb::Fr::from_u64(5));
    // 2^512 - 1 = (2^256 - 1) * 2^256 + (2^256 - 1).
    std::array<std::uint8_t, 64> ones;
    ones.fill(0xff);
    vb::Fr all = vb::Fr::from_limbs({~0ULL, ~0ULL, ~0ULL, ~0ULL});
    vb::Fr two256 = vb::Fr::from_limbs({~0ULL, ~0ULL, ~0ULL, ~0ULL}) + vb::Fr::one();
    EXPECT_EQ(vb::Fr::from_bytes_le_mod(ones), all * two256 + all);
}

TEST(BandersnatchField, NonSquaresHaveNoRoot) {
    // Euler's criterion decides; sqrt must agree with it on both outcomes.
    vb::Limbs half = vb::Fq::P.modulus;
    half[0] -= 1;
    for (std::size_t i = 0; i < 4; ++i)
        half[i] = (half[i] >> 1) | (i < 3 ? half[i + 1] << 63 : 0);
    int squares = 0, others = 0;
    for (std::uint64_t v = 2; v < 40; ++v) {
        vb::Fq x = vb::Fq::from_u64(v);
        bool is_square = x.pow(half) == vb::Fq::one();
        EXPECT_EQ(x.sqrt().has_value(), is_square) << v;
        (is_square ? squares : others)++;
    }
    EXPECT_GT(squares, 0);
    EXPECT_GT(others, 0);
}

// Powers of a generator of the 2^32-order subgroup: the root search reads the exponent a byte at a
// time, so exponents with carries across bytes, the top of the range and a non-square cofactor part
// are covered. root^k times a square is a square exactly when k is even.
TEST(BandersnatchField, RootsAcrossTheTwoPowerSubgroup) {
    const vb::Fq root = vb::Fq::from_decimal(
        "10238227357739495823651030575849232062558860180284477541189508159991286009131");
    const vb::Fq square_part = vb::Fq::from_u64(1234567).square();
    const std::uint64_t exponents[] = {0,       1,          2,          3,          6,
                                       254,     255,        256,        257,        0xfffe,
                                       0x10002, 0xff00ff00, 0x80000000, 0xfffffffe, 0xffffffff};
    for (std::uint64_t k : exponents) {
        vb::Fq x = root.pow({k, 0, 0, 0}) * square_part;
        auto r = x.sqrt();
        ASSERT_EQ(r.has_value(), k % 2 == 0) << k;
        if (r) {
            EXPECT_EQ(r->square(), x) << k;
        }
    }
    EXPECT_EQ(root.pow({1ULL << 32, 0, 0, 0}), vb::Fq::one());
    EXPECT_NE(root.pow({1ULL << 31, 0, 0, 0}), vb::Fq::one());
}

// The product has a portable form and, on CPUs with MULX/ADX, an assembly form: both must agree,
// also at the edges of their input ranges (a below m, b any 256-bit value).
TEST(BandersnatchField, ProductFormsAgree) {
    namespace d = vb::detail;
    std::mt19937_64 rng(5);
    auto check = [](const d::Params& p, const vb::Limbs& a, const vb::Limbs& b) {
        EXPECT_EQ(d::mont_mul(a, b, p), d::mont_mul_portable(a, b, p));
    };
    for (const d::Params* p : {&vb::Fq::P, &vb::Fr::P}) {
        vb::Limbs m_minus_1 = p->modulus;
        m_minus_1[0] -= 1;
        const vb::Limbs all_ones{~0ULL, ~0ULL, ~0ULL, ~0ULL};
        const vb::Limbs zero{}, one{1, 0, 0, 0};
        for (const auto& a : {zero, one, m_minus_1})
            for (const auto& b : {zero, one, m_minus_1, all_ones})
                check(*p, a, b);
        for (int i = 0; i < 20000; ++i) {
            vb::Limbs a{rng(), rng(), rng(), rng()}, b{rng(), rng(), rng(), rng()};
            a[3] &= 0x0fffffffffffffffULL;  // keep a below either modulus
            check(*p, a, b);
        }
    }
}

// Where only the final subtraction of m brings the product below m: the sum before it reached m,
// which shows as r * 2^256 < a * b. With both inputs below m that never happens for these moduli
// (m < 2^255), so values just below m meet any 256-bit b, as from_limbs passes them.
TEST(BandersnatchField, ProductsThatNeedTheFinalSubtractionAgree) {
    namespace d = vb::detail;
    auto needed_subtraction = [](const vb::Limbs& a, const vb::Limbs& b, const vb::Limbs& r) {
        std::array<d::u64, 8> ab{};
        for (std::size_t i = 0; i < 4; ++i) {
            d::u64 carry = 0;
            for (std::size_t j = 0; j < 4; ++j) {
                const d::u128 s = static_cast<d::u128>(a[j]) * b[i] + ab[i + j] + carry;
                ab[i + j] = static_cast<d::u64>(s);
                carry = static_cast<d::u64>(s >> 64);
            }
            ab[i + 4] = carry;
        }
        for (std::size_t i = 8; i-- > 0;) {
            const d::u64 shifted = i >= 4 ? r[i - 4] : 0;
            if (shifted != ab[i]) return shifted < ab[i];
        }
        return false;
    };
    std::mt19937_64 rng(255);
    for (const d::Params* p : {&vb::Fq::P, &vb::Fr::P}) {
        int subtracted = 0;
        for (int i = 0; i < 20000; ++i) {
            vb::Limbs a = p->modulus, b{rng(), rng(), rng(), rng()};
            a[0] -= 1 + rng() % 1000;  // the lowest limbs of both moduli are far above 1000
            const vb::Limbs r = d::mont_mul(a, b, *p);
            ASSERT_EQ(r, d::mont_mul_portable(a, b, *p)) << i;
            vb::Limbs tmp{};
            ASSERT_TRUE(d::sub_limbs(tmp, r, p->modulus)) << i;  // below m
            subtracted += needed_subtraction(a, b, r);
        }
        EXPECT_GT(subtracted, 500);
        EXPECT_LT(subtracted, 19500);
    }
}
