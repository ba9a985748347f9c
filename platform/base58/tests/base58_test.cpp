/*
 * Checks Base58 round trips on values small enough to verify by hand, and checks the exact error
 * text decode gives for bad characters and over-long input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_base58/base58.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base58, LeadingZerosBecomeOnesAndBack) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // Values small enough to check by hand: 57 is the last digit 'z', 58 is "21".
    const std::vector<Case> cases = {
        {{}, ""},     {{0}, "1"},           {{0, 0, 0}, "111"}, {{57}, "z"},
        {{58}, "21"}, {{0, 0, 58}, "1121"}, {{1, 0}, "5R"},  // 256 = 4 * 58 + 24
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmora_base58::encode(c.bytes), c.text);
        auto back = velmora_base58::decode(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.bytes) << c.text;
    }
}

// Positions are 0-based and include leading '1's. A UTF-8 lead byte is reported on its own, as
// \xc3. The length check runs before any character check, so 160000 '0's report length, not '0'.
TEST(Base58, DecoderNamesTheFirstBadCharacter) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"abc0def", "invalid character '0' at position 3"},
        {"O", "invalid character 'O' at position 0"},
        {"11I", "invalid character 'I' at position 2"},
        {"l", "invalid character 'l' at position 0"},
        {"ab+", "invalid character '+' at position 2"},
        {"a b", "invalid character ' ' at position 1"},
        {std::string("a\nb"), "invalid character \\x0a at position 1"},
        {std::string("5\xc3\xa9"), "invalid character \\xc3 at position 1"},
        {std::string("1\0", 2), "invalid character \\x00 at position 1"},
        {std::string(1025, 'z'), "text of 1025 characters is longer than 1024"},
        {std::string(160'000, '0'), "text of 160000 characters is longer than 1024"},
    };
    for (const auto& c : cases) {
        auto r = velmora_base58::decode(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message);
    }
    // A text of exactly kMaxDecodeLength characters is accepted, so the limit is inclusive.
    EXPECT_TRUE(velmora_base58::decode(std::string(velmora_base58::kMaxDecodeLength, 'z')));
}

}  // namespace
