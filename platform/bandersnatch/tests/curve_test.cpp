/*
 * Tests the Bandersnatch curve layer. Decoding must reject non-canonical, off-curve and
 * off-subgroup encodings with the matching error, and encoding must round-trip both signs of x.
 * Windowed and generator scalar multiplication must agree with a plain double-and-add reference,
 * and the generator, blinding base and hash outputs must lie on the curve in the prime subgroup.
 * Random inputs come from fixed-seed mt19937_64 engines, so every run uses the same values.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "velmora_bandersnatch/curve.hpp"
#include "velmora_bandersnatch/vrf.hpp"
#include "velmora_test/hex.hpp"

namespace vb = velmora_bandersnatch;
using velmora_test::hex;
using velmora_test::unhex;

namespace {

// Decodes hex into a zero-initialized 32-byte encoding, so a shorter input leaves the trailing
// bytes zero.
vb::Encoded bytes32(const std::string& text) {
    auto v = unhex(text);
    vb::Encoded out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// Takes the low byte of 64 engine outputs and reduces the 64 bytes modulo r.
vb::Fr random_scalar(std::mt19937_64& rng) {
    std::array<std::uint8_t, 64> wide;
    for (auto& b : wide)
        b = static_cast<std::uint8_t>(rng());
    return vb::Fr::from_bytes_le_mod(wide);
}

// Plain double-and-add over the canonical bits: the slow, obvious reference for the windowed code.
vb::Point naive_mul(const vb::Point& p, const vb::Fr& k) {
    vb::Limbs bits = k.to_limbs();
    vb::Point acc = vb::Point::identity();
    // Scans bits 255 down to 0, doubling each step and adding p where the bit is set. Limbs are
    // little-endian, so bit i lives in limb i/64 at position i%64.
    for (int i = 255; i >= 0; --i) {
        acc = vb::dbl(acc);
        if ((bits[static_cast<std::size_t>(i) / 64] >> (i % 64)) & 1) acc = vb::add(acc, p);
    }
    return acc;
}

}  // namespace

TEST(BandersnatchCurve, DecodeRefusesInvalidEncodings) {
    using E = vb::DecodeError;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<E> error;  // nullopt: accepted
    };
    const Case cases[] = {
        {"generator", "664197ccb667315e6064e4ee81ad8c3586d5dcba508b7d150f3e12da9e666c2a",
         std::nullopt},
        {"identity", "0100000000000000000000000000000000000000000000000000000000000000",
         std::nullopt},
        {"blinding base", "e93da06b869766b158d20b843ec648cc68e0b7ba2f7083acf0f154205d04e23e",
         std::nullopt},
        {"y equal to q", "01000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73",
         E::NonCanonical},
        {"y equal to q+1 (identity plus q)",
         "02000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73", E::NonCanonical},
        {"y at 2^255-1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         E::NonCanonical},
        {"identity with the sign bit",
         "0100000000000000000000000000000000000000000000000000000000000080", E::NonCanonical},
        {"y = 0 has no x", "0000000000000000000000000000000000000000000000000000000000000000",
         E::NotOnCurve},
        {"y = 3 has no x", "0300000000000000000000000000000000000000000000000000000000000000",
         E::NotOnCurve},
        {"point of order two (0, -1)",
         "00000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73", E::NotInPrimeSubgroup},
        {"generator plus the order-two point",
         "9bbe68334898cea19ef7191181f6301e7f02c54eb74cbc1d393f8b4fb44081c9", E::NotInPrimeSubgroup},
    };
    // Accepted encodings must re-encode to identical bytes. Rejected ones must report the listed
    // error, which is printed through to_string on failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vb::DecodeError why{};
        auto bytes = bytes32(c.bytes);
        auto p = vb::decode(bytes, &why);
        if (!c.error) {
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(hex(vb::encode(*p)), c.bytes);
        } else {
            EXPECT_FALSE(p.has_value());
            EXPECT_EQ(why, *c.error) << vb::to_string(why);
        }
    }
}

TEST(BandersnatchCurve, EncodeDecodeRoundTripsBothSigns) {
    std::mt19937_64 rng(7);
    int negative = 0;
    for (int i = 0; i < 40; ++i) {
        vb::Point p = vb::mul_generator(random_scalar(rng));
        auto enc = vb::encode(p);
        // Counts encodings with the sign bit set. The final checks require both signs among the 40
        // points, so the sign flip below is exercised in both directions.
        negative += enc[31] >> 7;
        auto back = vb::decode(enc);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(vb::equal(*back, p));
        // The other sign of x is also in the subgroup (it is -P) and must decode to it.
        enc[31] ^= 0x80;
        auto other = vb::decode(enc);
        ASSERT_TRUE(other.has_value());
        EXPECT_TRUE(vb::equal(*other, vb::neg(p)));
    }
    EXPECT_GT(negative, 0);
    EXPECT_LT(negative, 40);
}

TEST(BandersnatchCurve, ScalarMultiplicationAgreesWithDoubleAndAdd) {
    std::mt19937_64 rng(11);
    const vb::Fr one = vb::Fr::one();
    std::vector<vb::Fr> scalars{
        vb::Fr::zero(),      one, -one, vb::Fr::from_u64(8), vb::Fr::from_u64(0x88888888),
        -vb::Fr::from_u64(8)};
    // Values near the edges of the two-part decomposition: lambda, lambda +- 1, (r-1)/2.
    const vb::Fr lambda = vb::Fr::from_decimal(
        "8913659658109529928382530854484400854125314752504019737736543920008458395397");
    // The last entry is -(1/2) = (r-1)/2, since 2 * (r-1)/2 = r-1 = -1 modulo r.
    scalars.insert(scalars.end(), {lambda, lambda + one, lambda - one, -lambda,
                                   (-one) * vb::Fr::from_u64(2).inverse()});
    for (int i = 0; i < 40; ++i)
        scalars.push_back(random_scalar(rng));
    // A hashed base, so mul is also checked on a point other than the generator.
    const vb::Point base = vb::hash_to_curve(std::vector<std::uint8_t>{1, 2, 3});
    for (const auto& k : scalars) {
        SCOPED_TRACE(hex(k.to_bytes_le()));
        // Both the windowed mul and mul_generator must match the bit-by-bit reference for every
        // scalar.
        EXPECT_TRUE(vb::equal(vb::mul(base, k), naive_mul(base, k)));
        EXPECT_TRUE(vb::equal(vb::mul_generator(k), naive_mul(vb::generator(), k)));
    }
    // The endomorphism acts as multiplication by lambda (lambda^2 = -2) on the subgroup.
    EXPECT_EQ(lambda * lambda, -vb::Fr::from_u64(2));
    EXPECT_TRUE(vb::equal(vb::endomorphism(base), naive_mul(base, lambda)));
    // The identity as base, where the endomorphism is undefined.
    EXPECT_TRUE(vb::mul(vb::Point::identity(), random_scalar(rng)).is_identity());
    // (r-1)*G = -G, and the group law holds across the two routines.
    EXPECT_TRUE(vb::equal(vb::mul_generator(-one), vb::neg(vb::generator())));
    auto a = random_scalar(rng), b = random_scalar(rng);
    // Mixes mul_generator and mul to check (a+b)G = aG + bG across both routines.
    EXPECT_TRUE(vb::equal(vb::mul_generator(a + b),
                          vb::add(vb::mul_generator(a), vb::mul(vb::generator(), b))));
}

TEST(BandersnatchCurve, FixedPointsAreWhereTheyShouldBe) {
    const auto& g = vb::generator();
    EXPECT_TRUE(g.is_on_curve());
    EXPECT_TRUE(g.is_in_prime_subgroup());
    EXPECT_FALSE(g.is_identity());
    EXPECT_EQ(hex(vb::encode(g)),
              "664197ccb667315e6064e4ee81ad8c3586d5dcba508b7d150f3e12da9e666c2a");
    // The blinding base is the hash of its seed string: nobody knows its discrete logarithm.
    const std::string seed =
        "basis caecans lucis occultae quae mentem fugit et tenebras iis qui vident creat";
    // Hashing the seed text must reproduce blinding_base exactly.
    vb::Point h = vb::hash_to_curve(
        std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    EXPECT_TRUE(vb::equal(h, vb::blinding_base()));
    EXPECT_TRUE(vb::blinding_base().is_on_curve());
    // Hash outputs lie in the prime subgroup.
    for (std::uint8_t i = 0; i < 8; ++i) {
        // vector(i, i) holds i copies of byte i, so i = 0 hashes an empty input.
        vb::Point p = vb::hash_to_curve(std::vector<std::uint8_t>(i, i));
        EXPECT_TRUE(p.is_on_curve());
        EXPECT_TRUE(p.is_in_prime_subgroup());
    }
}
