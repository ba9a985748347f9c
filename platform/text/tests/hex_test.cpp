#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velmora_text/hex.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using velmora_text::HexError;
using velmora_text::HexPrefix;
using Kind = HexError::Kind;

TEST(Hex, EncodesLowerCase) {
    EXPECT_EQ(velmora_text::hex(Bytes{}), "");
    EXPECT_EQ(velmora_text::hex_prefixed(Bytes{}), "0x");
    EXPECT_EQ(velmora_text::hex(Bytes{0x00, 0xff, 0xab, 0x10}), "00ffab10");
    EXPECT_EQ(velmora_text::hex_prefixed(Bytes{0x0a}), "0x0a");
}

TEST(Hex, DecodeTable) {
    struct Case {
        std::string text;
        HexPrefix prefix;
        std::optional<Bytes> bytes;  // nullopt: fails with kind/position
        Kind kind = Kind::OddLength;
        std::size_t position = 0;
    };
    const auto opt = HexPrefix::Optional, req = HexPrefix::Required;
    const std::vector<Case> cases = {
        {"", opt, Bytes{}},
        {"0x", opt, Bytes{}},
        {"0x", req, Bytes{}},
        {"0x0A", opt, Bytes{0x0a}},
        {"0a", opt, Bytes{0x0a}},
        {"0xDeadBEEF", req, Bytes{0xde, 0xad, 0xbe, 0xef}},
        {"0a", req, std::nullopt, Kind::MissingPrefix},
        {"", req, std::nullopt, Kind::MissingPrefix},
        {"0X0a", req, std::nullopt, Kind::MissingPrefix},  // upper-case X is not a prefix
        {"0X0a", opt, std::nullopt, Kind::InvalidDigit, 1},
        {"0", opt, std::nullopt, Kind::OddLength},  // a single "0" is never a prefix
        {"0x1", opt, std::nullopt, Kind::OddLength},
        {"abc", opt, std::nullopt, Kind::OddLength},
        {"0xzz", req, std::nullopt, Kind::InvalidDigit, 0},
        {"0x00zg", opt, std::nullopt, Kind::InvalidDigit, 2},
        {"0x0g", opt, std::nullopt, Kind::InvalidDigit, 1},
        {"0x0x00", opt, std::nullopt, Kind::InvalidDigit, 1},
        {" 0a", opt, std::nullopt, Kind::OddLength},
        {"\xc3\xa9", opt, std::nullopt, Kind::InvalidDigit, 0},  // non-ASCII
        {std::string("0\0", 2), opt, std::nullopt, Kind::InvalidDigit, 1},
    };
    for (const auto& c : cases) {
        auto got = velmora_text::hex_decode(c.text, c.prefix);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.text << ": " << velmora_text::describe(got.error());
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().kind, c.kind) << c.text;
            if (c.kind == Kind::InvalidDigit) {
                EXPECT_EQ(got.error().position, c.position) << c.text;
            }
        }
    }
}

TEST(Hex, DescribesEachFault) {
    EXPECT_EQ(velmora_text::describe(velmora_text::hex_decode("ab", HexPrefix::Required).error()),
              "missing '0x' prefix");
    EXPECT_EQ(velmora_text::describe(velmora_text::hex_decode("abc").error()), "odd length (3)");
    EXPECT_EQ(velmora_text::describe(velmora_text::hex_decode("0x0g").error()),
              "invalid digit 'g' at position 1");
    EXPECT_EQ(velmora_text::describe(velmora_text::hex_decode("0\x01").error()),
              "invalid digit '\\x01' at position 1");
}

}  // namespace
