// The variable-time ristretto255 arithmetic of verification against libsodium's.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "ristretto.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/random.hpp"

namespace {

using namespace velmora_sr25519::detail;
using velmora_test::fixed;
using velmora_test::hex;
using Bytes32 = std::array<std::uint8_t, 32>;

class Ristretto255 : public ::testing::Test {
  protected:
    // Runs once per suite, before any test calls libsodium.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

Bytes32 random_scalar() {
    Bytes32 s;
    crypto_core_ristretto255_scalar_random(s.data());
    return s;
}

Bytes32 random_point() {
    Bytes32 p;
    crypto_core_ristretto255_random(p.data());
    return p;
}

// a A + b B by libsodium (which refuses identity products: those become zero bytes).
Bytes32 sodium_double_mul(const Bytes32& a, const Bytes32& point, const Bytes32& b) {
    Bytes32 aa{}, bb{}, sum{};
    // The all-zero bytes that replace an identity product are the ristretto255 encoding of the
    // identity, so the addition below still treats the term as zero.
    if (crypto_scalarmult_ristretto255(aa.data(), a.data(), point.data()) != 0) aa.fill(0);
    if (crypto_scalarmult_ristretto255_base(bb.data(), b.data()) != 0) bb.fill(0);
    EXPECT_EQ(crypto_core_ristretto255_add(sum.data(), aa.data(), bb.data()), 0);
    return sum;
}

// double_scalar_mul_vartime(a, A, b) is compared as a A + b B. With a = 0, the random point drops
// out, and the result must be the base point times the scalar.
TEST_F(Ristretto255, GeneratorEncodingAndSmallMultiples) {
    // Little-endian scalar 1, so the first check encodes the base point itself.
    const auto one = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
    const auto any = ristretto_decode(random_point());
    ASSERT_TRUE(any.has_value());
    // The published encoding of the generator.
    EXPECT_EQ(hex(ristretto_encode(double_scalar_mul_vartime(Bytes32{}, *any, one))),
              "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76");
    // Both scalars zero give the identity, which encodes as 32 zero bytes.
    EXPECT_EQ(hex(ristretto_encode(double_scalar_mul_vartime(Bytes32{}, *any, Bytes32{}))),
              hex(Bytes32{}));
    for (unsigned i = 1; i < 300; ++i) {
        Bytes32 n{};
        // Scalars below 300 need two little-endian bytes; for example, 299 is stored as 0x2b,
        // 0x01.
        n[0] = static_cast<std::uint8_t>(i);
        n[1] = static_cast<std::uint8_t>(i >> 8);
        Bytes32 expected;
        ASSERT_EQ(crypto_scalarmult_ristretto255_base(expected.data(), n.data()), 0);
        EXPECT_EQ(hex(ristretto_encode(double_scalar_mul_vartime(Bytes32{}, *any, n))),
                  hex(expected))
            << i;
    }
}

TEST_F(Ristretto255, DoubleScalarMultiplicationMatchesLibsodium) {
    // Scalars whose signed windows carry at every step or at the top, and random ones.
    const Bytes32 l_minus_1 =
        fixed<32>("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Byte 31's high nibble is clear, so these are the 252 low bits set.
    Bytes32 ones_252{};  // 2^252 - 1
    ones_252.fill(0xff);
    ones_252[31] = 0x0f;
    Bytes32 alternating;
    alternating.fill(0xaa);
    alternating[31] = 0x0a;
    Bytes32 top_bit{};  // 2^252
    // 0x10 in byte 31 is bit 252.
    top_bit[31] = 0x10;
    Bytes32 one{};
    one[0] = 1;
    const std::pair<const char*, Bytes32> edges[] = {
        {"zero", Bytes32{}},     {"one", one},       {"l - 1", l_minus_1},
        {"2^252 - 1", ones_252}, {"2^252", top_bit}, {"0xaa...", alternating}};
    const Bytes32 point = random_point();
    const auto decoded = ristretto_decode(point);
    ASSERT_TRUE(decoded.has_value());
    // All 36 ordered pairs of edge scalars are tried, each against one fixed random point.
    for (const auto& [an, a] : edges) {
        for (const auto& [bn, b] : edges) {
            EXPECT_EQ(hex(ristretto_encode(double_scalar_mul_vartime(a, *decoded, b))),
                      hex(sodium_double_mul(a, point, b)))
                << an << " A + " << bn << " B";
        }
    }
    for (int i = 0; i < 200; ++i) {
        const Bytes32 a = random_scalar(), b = random_scalar(), p = random_point();
        const auto q = ristretto_decode(p);
        ASSERT_TRUE(q.has_value()) << hex(p);
        EXPECT_EQ(hex(ristretto_encode(double_scalar_mul_vartime(a, *q, b))),
                  hex(sodium_double_mul(a, p, b)))
            << hex(a) << " " << hex(p) << " " << hex(b);
        // Negation: a (-A) + a A = 0.
        const auto back = double_scalar_mul_vartime(a, edwards_neg(*q), Bytes32{});
        Bytes32 sum;
        ASSERT_EQ(crypto_core_ristretto255_add(sum.data(), ristretto_encode(back).data(),
                                               sodium_double_mul(a, p, Bytes32{}).data()),
                  0);
        EXPECT_EQ(hex(sum), hex(Bytes32{}));
    }
}

TEST_F(Ristretto255, DecodingAcceptsWhatLibsodiumAcceptsAndEncodingGivesTheBytesBack) {
    std::mt19937 rng(255);
    std::vector<std::pair<std::string, Bytes32>> inputs = {
        {"zero", Bytes32{}},
        {"p", fixed<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        {"p - 1", fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        {"p - 2", fixed<32>("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        {"p + 1", fixed<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        {"2^255 - 1",
         fixed<32>("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")},
        {"one", fixed<32>("0100000000000000000000000000000000000000000000000000000000000000")},
        {"two", fixed<32>("0200000000000000000000000000000000000000000000000000000000000000")},
    };
    for (int i = 0; i < 64; ++i) {
        // Valid points, the same with the top bit set, and with p added (non-canonical).
        Bytes32 p = random_point();
        inputs.push_back({"random point " + std::to_string(i), p});
        Bytes32 top = p;
        top[31] |= 0x80;
        inputs.push_back({"top bit set " + std::to_string(i), top});
        Bytes32 plus_p = p;
        // Little-endian addition of p with carry. The result is kept only when it fits in 32
        // bytes, giving a non-canonical form of the same value.
        unsigned carry = 0;
        const auto pb =
            fixed<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
        for (int j = 0; j < 32; ++j) {
            const unsigned v = plus_p[j] + pb[j] + carry;
            plus_p[j] = static_cast<std::uint8_t>(v);
            carry = v >> 8;
        }
        if (carry == 0) inputs.push_back({"point + p " + std::to_string(i), plus_p});
    }
    for (int i = 0; i < 2000; ++i) {
        // Random even values below 2^255: about one in four is a valid encoding.
        Bytes32 b = velmora_test::random_array<32>(rng);
        // Clearing bit 0 and bit 255 gives an even value below 2^255.
        b[0] &= 0xfe;
        b[31] &= 0x7f;
        inputs.push_back({"random even " + std::to_string(i), b});
    }
    int valid = 0;
    for (const auto& [name, bytes] : inputs) {
        const auto decoded = ristretto_decode(bytes);
        // libsodium 1.0.18 ignores the top bit; canonical encodings have it clear.
        const bool sodium_valid =
            (bytes[31] & 0x80) == 0 && crypto_core_ristretto255_is_valid_point(bytes.data()) == 1;
        // The decoder must accept exactly the inputs libsodium accepts with the top bit clear, and
        // reject every input with that bit set.
        ASSERT_EQ(decoded.has_value(), sodium_valid) << name << " " << hex(bytes);
        if (decoded) {
            ++valid;
            // Every accepted input must re-encode to its own bytes, so no non-canonical form can
            // be accepted.
            EXPECT_EQ(hex(ristretto_encode(*decoded)), hex(bytes)) << name;
        }
    }
    // About 500 of the random even values and the 64 random points should decode, so a count of
    // 300 or fewer means acceptance was barely exercised.
    EXPECT_GT(valid, 300);
}

}  // namespace
