/*
 * Tests the time-conversion helpers, control-character escaping, pretty JSON output and the JSON
 * reader's error text. Each test runs a table of inputs through one quillon helper and compares
 * exact results, so any change to rounding, escaping, key order or message wording shows up here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/files.hpp"
#include "quillon/output.hpp"

namespace {

using namespace std::chrono;

// Times before the epoch clamp to zero instead of wrapping, and remainders are truncated: epoch
// plus 1999 ms gives 1999 millis but 1 second.
TEST(Clock, ConvertsAndClampsBeforeTheEpoch) {
    const system_clock::time_point epoch{};
    struct Case {
        system_clock::time_point at;
        std::uint64_t millis;
        std::uint64_t seconds;
    };
    const std::vector<Case> cases = {
        {epoch, 0, 0},
        {epoch - nanoseconds(1), 0, 0},
        {epoch - hours(24 * 365), 0, 0},
        {epoch + nanoseconds(999'999), 0, 0},
        {epoch + seconds(1'700'000'000) + nanoseconds(123'999'999), 1'700'000'000'123,
         1'700'000'000},
        {epoch + milliseconds(1999), 1999, 1},
    };
    for (const auto& c : cases) {
        // The nanosecond count is printed on failure to tell which case broke.
        auto ns = duration_cast<nanoseconds>(c.at.time_since_epoch()).count();
        EXPECT_EQ(quillon::unix_millis(c.at), c.millis) << ns;
        EXPECT_EQ(quillon::unix_seconds(c.at), c.seconds) << ns;
    }
    // now_millis is bracketed by two system_clock reads, so it must read the same clock and
    // truncate to whole milliseconds.
    auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto now = quillon::now_millis();
    auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
    // A tolerance of one second allows the two calls to fall on either side of a second boundary.
    EXPECT_NEAR(static_cast<double>(quillon::now_unix_seconds()), static_cast<double>(now / 1000),
                1.0);
}

TEST(Output, EscapesEverythingThatCouldBreakALine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain value 0xab", "plain value 0xab"},
        {"a\nSUBMIT_RESULT=ok", "a\\nSUBMIT_RESULT=ok"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\tx", "tab\\tx"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x0b\x0c\x1c\x1d\x1e\x7f", "\\x0b\\x0c\\x1c\\x1d\\x1e\\x7f"},
        {"next\xc2\x85line", "next\\u{0085}line"},  // NEL
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u{2028}ps\\u{2029}"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},     // U+00A0 is not a control
        {"bad\xff\xc3", "bad\\xff\\xc3"},     // not UTF-8: bytes escaped
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate is not UTF-8
        {"back\\slash \"q\"", "back\\slash \"q\""},
    };
    // Backslashes and quotes are left alone, so the escaping is not reversible.
    for (const auto& [in, out] : cases) {
        auto escaped = quillon::escape_control(in);
        EXPECT_EQ(escaped, out);
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        EXPECT_EQ(escaped.find('\r'), std::string::npos);
    }
}

// Empty containers stay on one line as {} and [], while non-empty ones put each element on its own
// line.
TEST(Output, PrettyJsonLayout) {
    nlohmann::json doc = {
        {"username", "guest"},
        {"accountIdHex", "0x00"},
        {"Zeta", nullptr},
        {"\xc3\xa9t\xc3\xa9", true},
        {"nested",
         {{"b", {1, 2}}, {"a", nlohmann::json::object()}, {"c", nlohmann::json::array()}}},
        {"quote", "say \"hi\"\n"},
    };
    // Keys in byte order: upper case before lower case, non-ASCII last.
    const std::string expected =
        "{\n"
        "  \"Zeta\": null,\n"
        "  \"accountIdHex\": \"0x00\",\n"
        "  \"nested\": {\n"
        "    \"a\": {},\n"
        "    \"b\": [\n"
        "      1,\n"
        "      2\n"
        "    ],\n"
        "    \"c\": []\n"
        "  },\n"
        "  \"quote\": \"say \\\"hi\\\"\\n\",\n"
        "  \"username\": \"guest\",\n"
        "  \"\xc3\xa9t\xc3\xa9\": true\n"
        "}";
    EXPECT_EQ(quillon::pretty_json(doc), expected);
}

TEST(Files, JsonReaderErrorsAreBareMessages) {
    velmora_jsonrpc::Reader reader;
    // Empty input, an unclosed object, trailing text and invalid UTF-8 inside a string each fail
    // with a positioned message.
    for (const char* text : {"", "{", "{\"a\":1} trailing", "\"\xff\""}) {
        auto parsed = quillon::parse_json(reader, text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().message().starts_with("parse error at line 1"))
            << parsed.error().message();
    }
    auto ok = quillon::parse_json(reader, " \n{\"a\": \"b\"}\n ");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->member("a")->string(), "b");
    // Nesting is bounded here too: a file of nested arrays is refused, never walked.
    auto deep = quillon::parse_json(reader, std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(),
              "parse error at line 1, column 65: nested deeper than 64 levels");
}

}  // namespace
