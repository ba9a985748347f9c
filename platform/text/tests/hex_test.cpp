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

// The decoder reads sixteen digits at a time and the rest pair by pair: texts of every length
// around those blocks, digits in both cases, decode to the bytes they were written from, into a
// buffer that held something else; a bad character at any place of a block or of the rest is
// found and named, and leaves the buffer empty.
TEST(Hex, EveryPlaceOfABlockAndOfTheRest) {
    constexpr char kUpper[] = "0123456789ABCDEF";
    constexpr char kLower[] = "0123456789abcdef";
    std::vector<std::uint8_t> out;
    for (std::size_t len = 0; len <= 40; ++len) {
        Bytes bytes(len);
        std::string text;
        for (std::size_t i = 0; i < len; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
            // Each digit's case from its place, so every place of a block sees both.
            const std::size_t at = text.size();
            text += ((at * 5) % 3 == 0 ? kUpper : kLower)[bytes[i] >> 4];
            text += ((at * 5 + 5) % 3 == 0 ? kUpper : kLower)[bytes[i] & 0x0f];
        }
        out.assign(100, 0xee);
        for (const std::string& written : {text, "0x" + text}) {
            ASSERT_TRUE(velmora_text::hex_decode_into(written, out)) << written;
            EXPECT_EQ(out, bytes) << written;
            EXPECT_EQ(velmora_text::hex_decode(written), bytes) << written;
        }
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (char bad : {'g', 'G', '/', ':', '@', '`', ' ', 'x', '\x80', '\xff', '\0'}) {
                std::string broken = "0x" + text;
                broken[2 + at] = bad;
                if (at + 1 < text.size())
                    broken.back() = 'z';  // a later fault is not the one named
                out.assign(3, 0xee);
                const auto got = velmora_text::hex_decode_into(broken, out);
                ASSERT_FALSE(got) << len << " " << at << " " << int(bad);
                EXPECT_EQ(got.error().kind, Kind::InvalidDigit) << len << " " << at;
                EXPECT_EQ(got.error().position, at) << len << " " << int(bad);
                EXPECT_EQ(got.error().character, bad) << len << " " << at;
                EXPECT_EQ(got.error().digits, text.size());
                EXPECT_TRUE(out.empty()) << len << " " << at;
            }
        }
        // One digit more or less is an odd count, whatever the digits are.
        for (const std::string& odd : {text + "a", text + "g", "0x" + text + "0"}) {
            out.assign(3, 0xee);
            const auto got = velmora_text::hex_decode_into(odd, out);
            ASSERT_FALSE(got) << odd;
            EXPECT_EQ(got.error().kind, Kind::OddLength) << odd;
            EXPECT_EQ(got.error().digits, text.size() + 1) << odd;
            EXPECT_TRUE(out.empty()) << odd;
        }
    }
    EXPECT_FALSE(velmora_text::hex_decode_into("0xabc", out));
    ASSERT_TRUE(velmora_text::hex_decode_into("ABcd", out));
    EXPECT_EQ(out, (Bytes{0xab, 0xcd}));
    // The prefix policy is hex_decode's.
    const auto missing = velmora_text::hex_decode_into("abcd", out, HexPrefix::Required);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::MissingPrefix);
    EXPECT_TRUE(out.empty());
}

}  // namespace
