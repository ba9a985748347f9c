/*
 * Checks quillon::Error and render_error. An error carries one message plus an ordered list of
 * cause strings, and context() wraps an error under a new outer message. render_error turns that
 * chain into the "Error: … Caused by:" block the tool prints. The chain helper builds each error
 * from the innermost cause outward, so causes()[0] is always the nearest cause.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/error.hpp"

namespace {

using quillon::Error;

// Builds message <- causes[0] <- causes[1] ... by wrapping from the innermost outward.
Error chain(const std::string& message, const std::vector<std::string>& causes) {
    // causes.back() is the root, and each earlier entry wraps it. For example, message "a" with
    // causes {"b","c"} builds c, then b over c, then a over b, so causes() reads {"b","c"}.
    if (causes.empty()) return Error(message);
    Error inner(causes.back());
    for (auto it = causes.rbegin() + 1; it != causes.rend(); ++it)
        inner = inner.context(*it);
    return inner.context(message);
}

TEST(ErrorValue, WrappingKeepsTheWrappedErrorFirstThenItsCauses) {
    Error root("No such file or directory");
    Error read = root.context("read /x");
    // The two-argument constructor puts the wrapped error's message first in causes, followed by
    // that error's own causes. A plain string cause becomes a single entry.
    Error top = Error("load material", read);
    EXPECT_EQ(top.message(), "load material");
    EXPECT_EQ(top.causes(), (std::vector<std::string>{"read /x", "No such file or directory"}));
    // The wrapped value itself is unchanged.
    EXPECT_EQ(read.causes(), std::vector<std::string>{"No such file or directory"});
    EXPECT_EQ(Error("a", std::string("b")).causes(), std::vector<std::string>{"b"});
}

TEST(ErrorValue, RendersTheBlockLayout) {
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> causes;
        std::string expected;
    };
    // A single cause is indented four spaces with no number. Two or more causes are numbered, with
    // the index right-aligned in five columns followed by ": ". Continuation lines of a numbered
    // cause start at column seven, and control characters other than newline are written as
    // escapes.
    const std::vector<Case> cases = {
        {"message only", "missing --label", {}, "Error: missing --label\n"},
        {"one cause indented four",
         "read /nope",
         {"No such file or directory"},
         "Error: read /nope\n\nCaused by:\n    No such file or directory\n"},
        {"several causes numbered",
         "a",
         {"b", "c"},
         "Error: a\n\nCaused by:\n    0: b\n    1: c\n"},
        {"index right-aligned in five columns",
         "top",
         {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
         "Error: top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
         "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
        {"multi-line single cause continues at four",
         "m",
         {"line one\nline two"},
         "Error: m\n\nCaused by:\n    line one\n    line two\n"},
        {"multi-line numbered cause continues at seven",
         "m",
         {"x\ny", "z"},
         "Error: m\n\nCaused by:\n    0: x\n       y\n    1: z\n"},
        {"multi-line message continues under its text",
         "first\nSUBMIT_RESULT=ok",
         {},
         "Error: first\n       SUBMIT_RESULT=ok\n"},
        {"other control characters escaped",
         "bad\rSUBMIT_RESULT=ok",
         {"tab\there\x1b"},
         "Error: bad\\rSUBMIT_RESULT=ok\n\nCaused by:\n    tab\\there\\x1b\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillon::render_error(chain(c.message, c.causes)), c.expected) << c.name;
    }
}

}  // namespace
