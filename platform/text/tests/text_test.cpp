/*
 * Checks the text helpers against exact expected outputs: comma lists, environment settings, UTF-8
 * checking and repair, quoting, excerpts and fmt. Table tests name the failing input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "velmora_text/format.hpp"
#include "velmora_text/quote.hpp"
#include "velmora_text/setting.hpp"
#include "velmora_text/utf8.hpp"

namespace {

TEST(Setting, CommaListsTrimAndDropEmptyPieces) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" , ,\t", {}},
        {"wss://a", {"wss://a"}},
        {" wss://a ,\twss://b\r\n", {"wss://a", "wss://b"}},
        {"a,,b,", {"a", "b"}},
        {"\f a b \v", {"a b"}},  // blanks inside a piece stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(velmora_text::comma_list(c.text), c.pieces) << velmora_text::quote(c.text);
}

// Sets, overwrites and removes one variable in turn. A value that is set but not UTF-8 reads the
// same as an unset one.
TEST(Setting, EnvironmentTextMustBeSetAndUtf8) {
    ::setenv("VELMORA_TEXT_TEST_SETTING", "caf\xc3\xa9", 1);
    EXPECT_EQ(velmora_text::env_text("VELMORA_TEXT_TEST_SETTING"), "caf\xc3\xa9");
    ::setenv("VELMORA_TEXT_TEST_SETTING", "\xff", 1);
    EXPECT_EQ(velmora_text::env_text("VELMORA_TEXT_TEST_SETTING"), std::nullopt);
    ::unsetenv("VELMORA_TEXT_TEST_SETTING");
    EXPECT_EQ(velmora_text::env_text("VELMORA_TEXT_TEST_SETTING"), std::nullopt);
}

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\x80", false},          // overlong NUL
        {"\xe0\x80\xaf", false},      // overlong slash
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"\x80", false},              // lone continuation byte
        {"\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velmora_text::is_valid_utf8(c.text), c.valid) << c.text;
    }
}

// In the second call, \xc0 and \xaf are not lead bytes, so each becomes one U+FFFD. \xed rejects
// \xa0 as its second byte, so \xed, \xa0 and \x80 each give one. \xe2\x82 is a valid prefix that
// is cut short, so it gives a single one.
TEST(Utf8, LossyConversionReplacesMaximalParts) {
    EXPECT_EQ(velmora_text::to_valid_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
              "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Overlong and surrogate bytes each become one U+FFFD; a cut-off sequence becomes one.
    EXPECT_EQ(velmora_text::to_valid_utf8("\xc0\xaf\xed\xa0\x80x\xe2\x82"),
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx\xef\xbf\xbd");
}

TEST(Quote, EscapesLikeADebugPrint) {
    EXPECT_EQ(velmora_text::quote(""), "\"\"");
    EXPECT_EQ(velmora_text::quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(velmora_text::quote(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
    EXPECT_EQ(velmora_text::quote("\x01\x1b\x7f"), "\"\\u{1}\\u{1b}\\u{7f}\"");
    EXPECT_EQ(velmora_text::quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(Quote, ExcerptKeepsShortTextAndCutsLongTextWithItsLength) {
    EXPECT_EQ(velmora_text::excerpt("short"), "short");
    EXPECT_EQ(velmora_text::excerpt(std::string(256, 'a')), std::string(256, 'a'));
    // 8 << 20 is 8388608 bytes, far over the default 256-byte limit.
    const std::string big(8 << 20, 'x');
    EXPECT_EQ(velmora_text::excerpt(big), std::string(256, 'x') + "\xe2\x80\xa6 (8388608 bytes)");
    // A cut inside a two-byte character backs off to its first byte.
    EXPECT_EQ(velmora_text::excerpt("ab\xc3\xa9"
                                    "cd",
                                    3),
              "ab\xe2\x80\xa6 (6 bytes)");
}

TEST(Format, FillsPlaceholdersInOrder) {
    EXPECT_EQ(velmora_text::fmt("a {} b {}", "x", 42), "a x b 42");
    EXPECT_EQ(velmora_text::fmt("{}{}", std::string("p"), std::string_view("q")), "pq");
    // Surplus slots stay as written, and surplus arguments are ignored.
    EXPECT_EQ(velmora_text::fmt("left {} over {}", 1), "left 1 over {}");
    EXPECT_EQ(velmora_text::fmt("no slots", 1, 2), "no slots");
    // Only an adjacent "{}" pair is a slot.
    EXPECT_EQ(velmora_text::fmt("{ } {x} {}", -3), "{ } {x} -3");
}

}  // namespace
