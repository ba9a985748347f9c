// Group laws, encodings and the multi-scalar multiplication of BLS12-381 G1.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "test_util.hpp"
#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/g1_complete.hpp"
#include "velmora_bls12_381/msm.hpp"
#include "velmora_test/hex.hpp"

using namespace velmora_bls12_381;
using test_util::random_scalar;
using test_util::times_generator;
using velmora_test::hex;
using velmora_test::unhex;

TEST(Bls12381G1, GeneratorIsOnTheCurveAndInTheSubgroup) {
    EXPECT_TRUE(generator().is_on_curve());
    EXPECT_TRUE(is_in_subgroup(G1::from_affine(generator())));
    EXPECT_EQ(hex(encode_compressed(generator())),
              "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb"
              "3af00adb22c6bb");
}

// Sums are checked with the second operand both Jacobian and affine, on the inputs that need their
// own branch in incomplete formulas: equal points, a point and its negation, and the identity on
// either side.
TEST(Bls12381G1, AdditionFormulasAgree) {
    const G1 g = G1::from_affine(generator());
    const G1 p3 = times_generator(3);
    const G1 p5 = times_generator(5);
    EXPECT_TRUE(equal(add(p3, p5), times_generator(8)));
    EXPECT_TRUE(equal(add(p3, p5.to_affine()), times_generator(8)));
    EXPECT_TRUE(equal(add(p3, p3), dbl(p3)));  // doubling through the addition formula
    EXPECT_TRUE(equal(add(p3, p3.to_affine()), dbl(p3)));
    EXPECT_TRUE(add(p3, neg(p3)).is_identity());
    EXPECT_TRUE(add(p3, neg(p3).to_affine()).is_identity());
    EXPECT_TRUE(equal(add(G1::identity(), g), g));
    EXPECT_TRUE(equal(add(g, G1::identity().to_affine()), g));
    EXPECT_TRUE(dbl(G1::identity()).is_identity());
    EXPECT_TRUE(G1::identity().to_affine().infinity);
}

TEST(Bls12381G1, EncodingsRoundTrip) {
    std::vector<G1> points{G1::identity(), G1::from_affine(generator()), times_generator(2),
                           neg(times_generator(7)), times_generator(0xdeadbeef)};
    // The batch conversion must give, entry for entry, what each point's own to_affine gives, the
    // identity included.
    auto affine = to_affine(points);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(affine[i], points[i].to_affine());
        auto c = encode_compressed(affine[i]);
        auto u = encode_uncompressed(affine[i]);
        // Every decode here passes true, which is the setting under which the NotInSubgroup case
        // below is refused.
        auto dc = decode_compressed(c, true);
        auto du = decode_uncompressed(u, true);
        ASSERT_TRUE(dc && du) << i;
        EXPECT_EQ(*dc, affine[i]);
        EXPECT_EQ(*du, affine[i]);
    }
}

TEST(Bls12381G1, DecodingRefusesBadEncodings) {
    const auto good_c = encode_compressed(times_generator(9).to_affine());
    const auto good_u = encode_uncompressed(times_generator(9).to_affine());
    struct Case {
        const char* name;
        bool compressed;
        std::vector<std::uint8_t> bytes;
        DecodeError want;
    };
    // with copies a fixed-size encoding or a vector into a new vector and overwrites a single
    // byte, so each case changes exactly one byte of a good encoding.
    auto with = [](auto bytes, std::size_t i, std::uint8_t v) {
        std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
        out[i] = v;
        return out;
    };
    std::vector<std::uint8_t> p_bytes = unhex(
        "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffff"
        "ffffaaab");
    std::vector<std::uint8_t> x_is_p = p_bytes;
    // p_bytes with the compression flag 0x80 set in its top byte, which the case list expects to
    // be refused as NonCanonical.
    x_is_p[0] |= 0x80;
    // The top byte 0xc0 together with a nonzero last byte gives the infinity form with a
    // coordinate left in.
    std::vector<std::uint8_t> infinity_with_x(48, 0);
    infinity_with_x[0] = 0xc0;
    infinity_with_x[47] = 1;
    // x = 1: 1 + 4 is not a square modulo p.
    std::vector<std::uint8_t> x_one(48, 0);
    x_one[0] = 0x80;
    x_one[47] = 1;
    // A point on the curve outside the subgroup: x = 4 gives y^2 = 68, a square modulo p.
    std::vector<std::uint8_t> x_four(48, 0);
    x_four[0] = 0x80;
    x_four[47] = 4;
    std::vector<Case> cases{
        {"compressed flag missing", true, with(good_c, 0, good_c[0] & 0x7f), DecodeError::BadFlags},
        {"compressed flag on uncompressed", false, with(good_u, 0, good_u[0] | 0x80),
         DecodeError::BadFlags},
        {"sign flag on uncompressed", false, with(good_u, 0, good_u[0] | 0x20),
         DecodeError::BadFlags},
        {"infinity with sign flag", true, with(infinity_with_x, 47, 0), DecodeError::BadFlags},
        {"infinity with coordinates", true, infinity_with_x, DecodeError::NonCanonical},
        {"x equal to p", true, x_is_p, DecodeError::NonCanonical},
        {"y changed", false, with(good_u, 95, good_u[95] ^ 1), DecodeError::NotOnCurve},
        {"x without a point", true, x_one, DecodeError::NotOnCurve},
        {"outside the subgroup", true, x_four, DecodeError::NotInSubgroup},
    };
    // cases[3] was built as infinity_with_x with its last byte cleared, and with can change only
    // one byte, so its top byte is set here to 0xe0, adding bit 0x20, the same bit that the
    // uncompressed sign-flag case sets.
    cases[3].bytes[0] = 0xe0;
    for (const auto& c : cases) {
        // The spans have fixed lengths of 48 and 96, so each case's bytes must hold at least that
        // many; why receives the decoder's reason for refusing.
        DecodeError why{};
        bool ok = c.compressed
                      ? decode_compressed(std::span<const std::uint8_t, 48>(c.bytes.data(), 48),
                                          true, &why)
                            .has_value()
                      : decode_uncompressed(std::span<const std::uint8_t, 96>(c.bytes.data(), 96),
                                            true, &why)
                            .has_value();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(why, c.want) << c.name << ": " << to_string(why);
    }
}

// Each MSM is compared with the sum of single multiplications, from no points at all up to 2000,
// with every thread count.
TEST(Bls12381G1, MsmMatchesTheNaiveSum) {
    std::mt19937_64 rng(381);
    for (std::size_t n : {0, 1, 2, 31, 300, 2000}) {
        std::vector<G1> points;
        std::vector<Scalar> scalars;
        G1 expected = G1::identity();
        for (std::size_t i = 0; i < n; ++i) {
            points.push_back(times_generator(rng()));
            Scalar k = random_scalar(rng);
            // The special cases are applied in order and later ones win: i = 38 meets both i % 7
            // == 3 and i % 11 == 5, so its scalar ends up as one.
            if (i % 7 == 3) k = Scalar{};                                  // zero scalars
            if (i % 11 == 5) k = Scalar{1, 0, 0, 0};                       // small ones
            // This sets all 255 low bits, so its top limb lies above that of the r defined below,
            // and the expected sum feeds the same unreduced scalar to mul.
            if (i % 13 == 1) k = Scalar{~0ULL, ~0ULL, ~0ULL, ~0ULL >> 1};  // all bits
            if (i % 17 == 2 && i > 0) points.back() = points[i - 1];       // repeated bases
            if (i % 19 == 4) points.back() = G1::identity();               // bases at infinity
            scalars.push_back(k);
            expected = add(expected, mul(points.back(), k));
        }
        // The two extra terms are added after expected is computed: 5 P and (r - 5) P sum to r P,
        // which the test takes as the identity, so expected stays unchanged; r[0] ends in 1, so
        // subtracting 5 from it borrows from nothing.
        if (n == 300) {
            // k P + (r - k) P = 0: the same point meets its negation inside a bucket.
            const Scalar r{0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                           0x73eda753299d7d48ULL};
            const Scalar k{5, 0, 0, 0};
            Scalar rk = r;
            rk[0] -= 5;
            points.push_back(points[0]);
            scalars.push_back(k);
            points.push_back(points[0]);
            scalars.push_back(rk);
        }
        auto affine = to_affine(points);
        // A sum computed on one thread, on three, or with 0 passed must equal the same expected
        // value.
        for (unsigned threads : {1U, 3U, 0U})
            EXPECT_TRUE(equal(msm(affine, scalars, threads), expected)) << n << " " << threads;
    }
}

// The complete formulas against the Jacobian ones, on the cases where incomplete formulas
// break: the identity on either side, doubling, and a point plus its negation.
TEST(Bls12381G1, CompleteAdditionAgreesEverywhere) {
    const G1 p3 = times_generator(3);
    const G1 p5 = times_generator(5);
    const std::vector<std::pair<G1, G1>> pairs{
        {p3, p5},
        {p3, p3},
        {p3, neg(p3)},
        {G1::identity(), p5},
        {p5, G1::identity()},
        {G1::identity(), G1::identity()},
        {neg(p5), p3},
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto [p, q] = pairs[i];
        const G1Complete sum = add_complete(G1Complete::from_affine(p.to_affine()),
                                            G1Complete::from_affine(q.to_affine()));
        EXPECT_TRUE(equal(sum.to_jacobian(), add(p, q))) << i;
        // The difference also runs neg on the complete form, so the negation of the identity is
        // covered as well.
        const G1Complete diff = add_complete(G1Complete::from_affine(p.to_affine()),
                                             neg(G1Complete::from_affine(q.to_affine())));
        EXPECT_TRUE(equal(diff.to_jacobian(), add(p, neg(q)))) << i;
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 4; ++i) {
        const Scalar k = random_scalar(rng);
        EXPECT_TRUE(
            equal(mul_constant_time(G1Complete::from_affine(p3.to_affine()), k).to_jacobian(),
                  mul(p3, k)));
    }
    // A zero scalar must give the identity through the constant-time multiplication.
    EXPECT_TRUE(mul_constant_time(G1Complete::from_affine(p3.to_affine()), Scalar{})
                    .to_jacobian()
                    .is_identity());
}

// The constant-time sum against single multiplications, on the cases its windows and complete
// formulas must carry: zero, one and all-ones scalars, bases at infinity, repeated bases, and
// a base with its negation (the running sum passes through the identity).
TEST(Bls12381G1, ConstantTimeMsmMatchesTheNaiveSum) {
    std::mt19937_64 rng(1381);
    const Scalar all_bits{~0ULL, ~0ULL, ~0ULL, ~0ULL};
    for (std::size_t n : {0, 1, 2, 5, 40}) {
        std::vector<G1> points;
        std::vector<Scalar> scalars;
        G1 expected = G1::identity();
        for (std::size_t i = 0; i < n; ++i) {
            points.push_back(times_generator(rng()));
            Scalar k = random_scalar(rng);
            if (i % 7 == 3) k = Scalar{};
            if (i % 11 == 5) k = Scalar{1, 0, 0, 0};
            if (i % 13 == 1) k = all_bits;
            // Both i % 5 == 2 and i % 6 == 5 imply that i is at least 2, so points[i - 1] always
            // exists; at i = 5 the base becomes the negation of points[4], which i % 9 == 4 had
            // set to the identity.
            if (i % 5 == 2) points.back() = points[i - 1];
            if (i % 9 == 4) points.back() = G1::identity();
            // The negated base takes the previous scalar, so the two terms cancel and the running
            // sum passes through the identity.
            if (i % 6 == 5) {
                points.back() = neg(points[i - 1]);
                k = scalars[i - 1];
            }
            scalars.push_back(k);
            expected = add(expected, mul(points.back(), k));
        }
        std::vector<G1Complete> complete;
        for (const G1Affine& p : to_affine(points))
            complete.push_back(G1Complete::from_affine(p));
        EXPECT_TRUE(equal(msm_constant_time(complete, scalars).to_jacobian(), expected)) << n;
        // A scalar without a point (or the other way round) adds nothing.
        scalars.push_back(all_bits);
        EXPECT_TRUE(equal(msm_constant_time(complete, scalars).to_jacobian(), expected)) << n;
    }
}

TEST(Bls12381G1, ConstantTimeLookupFindsEachEntry) {
    std::vector<G1> points{times_generator(2), G1::identity(), times_generator(11),
                           times_generator(12)};
    const auto table = to_affine(points);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(lookup_constant_time(table, i), table[i]) << i;
    // Past the end there is no entry to give: the lookup stops rather than make up a point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::size_t(-1), the largest index, checks that the bound test does not wrap around.
    for (std::size_t bad : {table.size(), table.size() + 1, std::size_t(-1)})
        EXPECT_DEATH(lookup_constant_time(table, bad),
                     "bls12_381: constant-time lookup index past the table")
            << bad;
    // The pattern is matched as a regular expression, so this fragment of the message is enough
    // for the empty table.
    EXPECT_DEATH(lookup_constant_time({}, 0), "index past the table");
}

// Enough points for windows whose bucket sums are weighed in lanes, against the sum of MSMs of
// at most 1000 points each, whose few buckets are weighed by the chain of running sums.
TEST(Bls12381G1, MsmOfManyPointsMatchesSmallOnes) {
    // 6000 points in one MSM give windows with many buckets, while the 1000-point slices stay with
    // fewer.
    constexpr std::size_t kN = 6000;
    std::mt19937_64 rng(512);
    std::vector<G1> points;
    for (std::size_t i = 0; i < kN; ++i)
        points.push_back(times_generator(rng()));
    for (std::size_t i = 0; i < 40; ++i)
        points[100 + i] = points[i];  // repeated bases
    points[7] = G1::identity();
    const auto affine = to_affine(points);
    const Scalar r{0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                   0x73eda753299d7d48ULL};
    const Scalar same = random_scalar(rng);
    const struct {
        const char* name;
        std::function<Scalar(std::size_t)> scalar;
    } cases[] = {
        {"random, some zero",
         [&](std::size_t i) { return i % 5 == 0 ? Scalar{} : random_scalar(rng); }},
        {"one scalar for all", [&](std::size_t) { return same; }},
        {"small ones",
         [&](std::size_t i) {
             // Only four distinct scalars appear, so nearly every bucket is empty and is pushed as
             // the point at infinity.
             return Scalar{i % 4, 0, 0, 0};
         }},
        {"k and r - k on repeated bases",
         [&](std::size_t i) {
             // Base j below 40 gets 100 + j, and its copy at 100 + j gets r - (100 + j); for j = 0
             // that is 100 P + (r - 100) P = r P, so all 40 pairs cancel inside the buckets.
             if (i < 40) return Scalar{100 + i, 0, 0, 0};
             if (i < 100 || i >= 140) return random_scalar(rng);
             Scalar rk = r;
             rk[0] -= i;  // r - i on the base of scalar i
             return rk;
         }},
    };
    for (const auto& c : cases) {
        std::vector<Scalar> scalars(kN);
        for (std::size_t i = 0; i < kN; ++i)
            scalars[i] = c.scalar(i);
        // The whole set on one thread is compared with the sum of MSMs over slices of 1000 points.
        EXPECT_TRUE(equal(msm(affine, scalars, 1), test_util::msm_in_slices(affine, scalars, 1000)))
            << c.name;
    }
}
