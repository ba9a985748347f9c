/*
 * Checks FlagReader, positional and parse_u64, the argument helpers the commands use. A reader is
 * declared per command with value flags, toggles and optional per-flag messages and checks. read()
 * walks the tokens once and returns either the first unexpected token or failed check, or a flag
 * set answering get, on, need and require. Missing required values surface only through require or
 * need, after reading has succeeded.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillon/flags.hpp"

namespace {

using Args = std::vector<std::string>;

// The reader of submit: two value flags and one switch, both values required in order.
quillon::FlagReader submit_reader() {
    return quillon::FlagReader("submit").value("--label").value("--key-dir").toggle("--ensure");
}

TEST(FlagReader, SubmitConventionsTable) {
    struct Case {
        Args args;
        std::string error;  // empty: success with the values and switch below
        std::optional<std::string> label = std::nullopt;
        std::optional<std::string> key_dir = std::nullopt;
        bool ensure = false;
    };
    // A value flag takes the next token whatever it looks like. A value flag as the last token
    // clears any earlier value for that flag, so {--key-dir d --label a --label} ends with --label
    // absent.
    const std::vector<Case> cases = {
        {{"--label", "a", "--key-dir", "d"}, "", "a", "d"},
        {{"--ensure", "--key-dir", "d", "--label", "a", "--ensure"}, "", "a", "d", true},
        // A value is taken whatever it looks like.
        {{"--label", "--ensure", "--key-dir", "--label"}, "", "--ensure", "--label"},
        {{"--label", "", "--key-dir", "d"}, "", "", "d"},
        // Last occurrence wins, also when it is a value-less last token.
        {{"--label", "a", "--key-dir", "d", "--label", "b"}, "", "b", "d"},
        {{"--key-dir", "d", "--label", "a", "--label"}, "missing --label"},
        // A trailing value flag is absent.
        {{"--key-dir", "d", "--label"}, "missing --label"},
        // Required flags are tested in order.
        {{}, "missing --label"},
        {{"--label", "a"}, "missing --key-dir"},
        {{"--key-dir", "d"}, "missing --label"},
        // Unexpected tokens fail while reading, before missing flags and whatever follows.
        {{"stray"}, "unexpected submit arg: stray"},
        {{"--label", "a", "--LABEL", "b"}, "unexpected submit arg: --LABEL"},
        {{"--label=a"}, "unexpected submit arg: --label=a"},
        {{"--ensure", "x", "--label"}, "unexpected submit arg: x"},
        {{"-"}, "unexpected submit arg: -"},
        {{""}, "unexpected submit arg: "},
    };
    for (const auto& c : cases) {
        std::string where;
        for (const auto& a : c.args)
            where += "[" + a + "]";
        // A read failure is carried into checked unchanged, so read and require failures are
        // compared the same way. require runs only when read succeeded.
        auto flags = submit_reader().read(c.args);
        quillon::Result<> checked = flags ? flags->require({"--label", "--key-dir"})
                                          : quillon::Result<>(std::unexpected(flags.error()));
        if (!c.error.empty()) {
            ASSERT_FALSE(checked) << where;
            EXPECT_EQ(checked.error().message(), c.error) << where;
            continue;
        }
        ASSERT_TRUE(checked) << where << ": " << checked.error().message();
        EXPECT_EQ(flags->get("--label"), c.label) << where;
        EXPECT_EQ(flags->get("--key-dir"), c.key_dir) << where;
        EXPECT_EQ(flags->on("--ensure"), c.ensure) << where;
    }
}

// A trailing plain value flag reads successfully as absent, and need turns that absence into
// "missing --material". on() answers false for a value flag even when the flag holds a value.
TEST(FlagReader, OptionalFlagAbsentAndNeed) {
    auto reader = quillon::FlagReader("alice-attest").value("--material");
    auto trailing = reader.read(Args{"--material"});
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->get("--material"), std::nullopt);
    EXPECT_EQ(trailing->need("--material").error().message(), "missing --material");
    auto given = reader.read(Args{"--material", "m.json"});
    ASSERT_TRUE(given);
    EXPECT_EQ(given->need("--material").value(), "m.json");
    EXPECT_FALSE(given->on("--material"));
}

TEST(FlagReader, StrictValueFlagsFailWhileReading) {
    // The parse_u64 error becomes the single cause under "invalid --target-cents", which is what
    // the causes column of the cases expects.
    auto check_number = [](std::string_view text) -> quillon::Result<> {
        auto n = quillon::parse_u64(text);
        if (!n) return quillon::fail("invalid --target-cents", n.error());
        return {};
    };
    // Giving a missing message and a check makes --target-cents fail inside read() when it is the
    // last token. --alice, a plain value flag, still reads as absent in that position.
    auto reader = quillon::FlagReader("chat-e2e-v2-payment")
                      .value("--alice")
                      .value("--target-cents", "missing --target-cents", check_number)
                      .toggle("--skip-topup");
    struct Case {
        Args args;
        std::string error;
        std::vector<std::string> causes;
    };
    // Failures follow token order: a bad value before --bogus wins, and --bogus before a bad value
    // wins. An early bad occurrence fails even though a later valid one would have replaced it.
    const std::vector<Case> cases = {
        {{"--alice", "a", "--target-cents"}, "missing --target-cents", {}},
        // The check runs on every occurrence, even one a later occurrence would replace.
        {{"--target-cents", "x1", "--target-cents", "5"},
         "invalid --target-cents",
         {"invalid digit found in string"}},
        // Reported while reading: before a later unexpected token.
        {{"--target-cents", "-1", "--bogus"},
         "invalid --target-cents",
         {"invalid digit found in string"}},
        {{"--bogus", "--target-cents", "-1"}, "unexpected chat-e2e-v2-payment arg: --bogus", {}},
        {{"--target-cents", ""},
         "invalid --target-cents",
         {"cannot parse integer from empty string"}},
    };
    for (const auto& c : cases) {
        auto flags = reader.read(c.args);
        ASSERT_FALSE(flags) << c.error;
        EXPECT_EQ(flags.error().message(), c.error);
        EXPECT_EQ(flags.error().causes(), c.causes) << c.error;
    }
    // get returns the raw text "+42" unchanged, not a normalised number. --alice as the final
    // token is simply absent.
    auto ok = reader.read(Args{"--target-cents", "+42", "--skip-topup", "--alice"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->get("--target-cents"), "+42");
    EXPECT_TRUE(ok->on("--skip-topup"));
    EXPECT_EQ(ok->get("--alice"), std::nullopt);
}

// positional fails with the caller's message when the index is past the end. Arguments beyond
// those asked for are not rejected.
TEST(FlagReader, PositionalArguments) {
    Args args{"path", "field", "ignored"};
    EXPECT_EQ(quillon::positional(args, 0, "missing payload path").value(), "path");
    EXPECT_EQ(quillon::positional(args, 1, "missing field name").value(), "field");
    Args one{"path"};
    EXPECT_EQ(quillon::positional(one, 1, "missing field name").error().message(),
              "missing field name");
    EXPECT_EQ(quillon::positional(Args{}, 0, "missing payload path").error().message(),
              "missing payload path");
}

// parse_u64 accepts decimal digits with at most one leading plus and allows leading zeros. It
// reports empty input, any other character (signs and spaces included) and values above
// 18446744073709551615 with three distinct messages, and it detects overflow even far past the
// limit.
TEST(ParseU64, DecimalWithOptionalPlus) {
    const std::map<std::string, quillon::Result<std::uint64_t>> cases = {
        {"0", 0},
        {"+7", 7},
        {"0007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"", quillon::fail("cannot parse integer from empty string")},
        {"+", quillon::fail("invalid digit found in string")},
        {"-5", quillon::fail("invalid digit found in string")},
        {" 5", quillon::fail("invalid digit found in string")},
        {"5 ", quillon::fail("invalid digit found in string")},
        {"++5", quillon::fail("invalid digit found in string")},
        {"abc", quillon::fail("invalid digit found in string")},
        {"18446744073709551616", quillon::fail("number too large to fit in target type")},
        {"99999999999999999999999", quillon::fail("number too large to fit in target type")},
    };
    for (const auto& [text, expected] : cases) {
        auto got = quillon::parse_u64(text);
        ASSERT_EQ(got.has_value(), expected.has_value()) << "[" << text << "]";
        if (got) {
            EXPECT_EQ(*got, *expected) << text;
        } else {
            EXPECT_EQ(got.error().message(), expected.error().message()) << "[" << text << "]";
        }
    }
}

}  // namespace
