/*
 * Checks the quillon hex helpers and compares them with the velmora_test codec. Parsing drops one
 * lowercase "0x" prefix, checks that the length is even, then checks that each digit is valid in
 * either case. parse_hex_array adds an exact byte-count check after that.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quillon/hexutil.hpp"
#include "velmora_test/hex.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, ParseHexVecTable) {
    struct Case {
        std::string text;
        std::optional<Bytes> bytes;  // nullopt: fails with `error`
        std::string error;
    };
    const std::string odd = "hex string has odd length";
    const std::string digit = "invalid digit found in string";
    // The cases show the order of checks. "x" and "0x1" fail on length before any digit is
    // examined. "0x0x" loses only its first prefix and then fails on digits. Neither kind of error
    // carries causes.
    const std::vector<Case> cases = {
        {"", Bytes{}, ""},
        {"0x", Bytes{}, ""},
        {"00ff10", Bytes{0x00, 0xff, 0x10}, ""},
        {"0x00ff10", Bytes{0x00, 0xff, 0x10}, ""},
        {"ABcd", Bytes{0xab, 0xcd}, ""},
        {"0xAbCd", Bytes{0xab, 0xcd}, ""},
        {"0", std::nullopt, odd},  // one character is never stripped
        {"x", std::nullopt, odd},
        {"a", std::nullopt, odd},
        {"0x1", std::nullopt, odd},
        {"abc", std::nullopt, odd},
        {"0X12", std::nullopt, digit},  // only a lowercase prefix is dropped
        {"0x0x", std::nullopt, digit},
        {"zz", std::nullopt, digit},
        {"ag", std::nullopt, digit},
        {"0 ", std::nullopt, digit},
        {"\xc3\xa9", std::nullopt, digit},  // non-ASCII, even byte length
        {"0xfg", std::nullopt, digit},
    };
    for (const auto& c : cases) {
        auto got = quillon::parse_hex_vec(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error().message(), c.error) << c.text;
            EXPECT_TRUE(got.error().causes().empty());
        }
    }
}

TEST(Hex, ParseHexArrayNeedsExactLength) {
    std::string b64(128, 'a');
    // 128 characters decode to 64 bytes, so asking for 65 fails. The message reports the decoded
    // length: 0 for "0x" and 33 for 66 zeros.
    auto short65 = quillon::parse_hex_array<65>(b64);
    ASSERT_FALSE(short65);
    EXPECT_EQ(short65.error().message(), "expected 65 bytes, got 64");

    auto bare = quillon::parse_hex_array<32>("0x");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message(), "expected 32 bytes, got 0");

    auto too_long = quillon::parse_hex_array<32>("0x" + std::string(66, '0'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "expected 32 bytes, got 33");

    // Digit errors come before the length test.
    auto bad = quillon::parse_hex_array<32>("0X" + std::string(62, '0'));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid digit found in string");

    // Bytes follow text order, so the last two characters fill index 31.
    auto ok = quillon::parse_hex_array<32>(std::string(62, '0') + "0A");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[31], 0x0a);
    EXPECT_EQ((*ok)[0], 0x00);
}

TEST(Hex, AgreesWithTheTestHarnessCodec) {
    // The fixed seed gives the same bytes on every run. The lengths include zero, odd sizes and
    // one above 256.
    std::mt19937 rng(7);
    for (std::size_t length : {0u, 1u, 2u, 31u, 32u, 65u, 257u}) {
        Bytes bytes(length);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        auto plain = quillon::hex(bytes);
        EXPECT_EQ(plain, velmora_test::hex(bytes));
        EXPECT_EQ(quillon::hex_prefixed(bytes), "0x" + plain);
        EXPECT_EQ(velmora_test::unhex(plain), bytes);
        auto back = quillon::parse_hex_vec(quillon::hex_prefixed(bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(quillon::hex(Bytes{0x00, 0x0f, 0xf0}), "000ff0");  // zero-padded, lowercase
}

}  // namespace
