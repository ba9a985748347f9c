// Runs the built quillon program: dispatch, the error block, exit statuses and payload-field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillon/dispatch.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/temp_folder.hpp"

namespace {

using quillon_test::run_quillon;
using Args = std::vector<std::string>;

// The program calls itself marlden, and the names appear in command table order, which the
// dispatch test rebuilds from the table.
const std::string kUsage =
    "usage: marlden <material|backend-payload|payload-body|payload-field|alice-attest|"
    "claim-username|resolve-username|resolve-identity|wait-resolve|submit|"
    "provision-wallet-statement-allowance|submit-wallet|submit-wallet-v2|submit-wallet-v2-ffi|"
    "chat-request-fixture|chat-e2e|chat-e2e-v2|chat-e2e-v2-payment|chat-e2e-v3|"
    "chat-e2e-v3-identity-selection|chat-e2e-v3-broadcast|chat-with-username-v2>";

// Fixture with a private temporary folder; write puts a named file there and returns its path.
class QuillonProcess : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& content) {
        return folder_.write(name, content);
    }

    quillon_test::TempFolder folder_{"quillon-process-test"};
};

// Names must match exactly and with case: no arguments, prefixes, other casing, a trailing space,
// an extra suffix, an option, or an unknown first argument followed by a real command all print
// usage to stderr with status 1 and nothing on stdout.
TEST_F(QuillonProcess, UnknownOrMissingCommandPrintsUsage) {
    EXPECT_EQ(quillon::usage_message(), kUsage);
    const std::vector<Args> cases = {
        {},
        {""},
        {"Material"},
        {"PAYLOAD-FIELD"},
        {"payload"},
        {"payload-fiel"},
        {"chat-e2e-v"},
        {"payload-field "},
        {"payload-field-x"},
        {"--help"},
        {"unknown", "payload-field"},
    };
    for (const auto& args : cases) {
        auto r = run_quillon(args);
        // Labels each failure with the first argument, or "(none)" when there are no arguments.
        std::string where = args.empty() ? "(none)" : "[" + args[0] + "]";
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_EQ(r.err, "Error: " + kUsage + "\n") << where;
        EXPECT_EQ(r.out, "") << where;
    }
}

// The table has exactly 22 entries, and joining their names with '|' must reproduce the usage line
// exactly.
TEST_F(QuillonProcess, EveryTableNameDispatches) {
    auto table = quillon::command_table();
    ASSERT_EQ(table.size(), 22u);
    std::string usage = "usage: marlden <";
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) usage += '|';
        usage += table[i].name;
    }
    usage += '>';
    EXPECT_EQ(usage, kUsage);
    // Commands not built yet fail plainly, never with the usage line.
    for (const auto& command : table) {
        // Only entries without a handler are run; the extra "--whatever" argument shows that such
        // an entry answers the same whatever follows it.
        if (command.handler != nullptr) continue;
        auto r = run_quillon({std::string(command.name), "--whatever"});
        EXPECT_EQ(r.status, 1) << command.name;
        EXPECT_EQ(r.err, "Error: command not built yet: " + std::string(command.name) + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// JSON escapes are decoded and the value is printed raw with one newline; any arguments after the
// field name are ignored.
TEST_F(QuillonProcess, PayloadFieldPrintsTheRawString) {
    auto path =
        write("payload.json", R"({"quote": "say \"hi\"", "unicode": "caf\u00e9 \ud83d\ude00",)"
                              R"( "lines": "one\ntwo", "empty": "", "nested": {"quote": 1}})");
    struct Case {
        Args args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"payload-field", path, "quote"}, "say \"hi\"\n"},
        {{"payload-field", path, "quote", "ignored", "--also"}, "say \"hi\"\n"},
        {{"payload-field", path, "unicode"}, "caf\xc3\xa9 \xf0\x9f\x98\x80\n"},
        {{"payload-field", path, "lines"}, "one\ntwo\n"},
        {{"payload-field", path, "empty"}, "\n"},
    };
    for (const auto& c : cases) {
        auto r = run_quillon(c.args);
        EXPECT_EQ(r.status, 0) << c.args[2] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(QuillonProcess, PayloadFieldErrors) {
    // Number, object, null, array and boolean values, and a top level that is an array or a bare
    // string, all give the same not-found message.
    auto path = write("payload.json",
                      R"({"n": 5, "o": {"f": "x"}, "z": null, "a": ["x"], "b": true, "F": "up"})");
    auto array = write("array.json", R"(["f", "x"])");
    auto text = write("text.json", R"("f")");
    auto broken = write("broken.json", R"({"f": "x")");
    auto missing = (folder_.dir() / "no-such-file.json").string();
    auto not_found = [](const std::string& f) {
        return "Error: field not found or not a string: " + f + "\n";
    };
    struct Case {
        Args args;
        std::string err;
    };
    // Read errors put the OS error text under "Caused by:" after a blank line; a newline in a
    // field name is followed by seven spaces, the width of "Error: ", while a carriage return is
    // printed as \r.
    const std::vector<Case> cases = {
        {{"payload-field"}, "Error: missing payload path\n"},
        // The field name is required before the file is read.
        {{"payload-field", missing}, "Error: missing field name\n"},
        {{"payload-field", missing, "f"},
         "Error: read " + missing + "\n\nCaused by:\n    No such file or directory\n"},
        {{"payload-field", folder_.dir().string(), "f"},
         "Error: read " + folder_.dir().string() + "\n\nCaused by:\n    Is a directory\n"},
        {{"payload-field", path, "n"}, not_found("n")},
        {{"payload-field", path, "o"}, not_found("o")},
        {{"payload-field", path, "z"}, not_found("z")},
        {{"payload-field", path, "a"}, not_found("a")},
        {{"payload-field", path, "b"}, not_found("b")},
        {{"payload-field", path, "f"}, not_found("f")},  // names are case-sensitive
        {{"payload-field", path, ""}, not_found("")},
        {{"payload-field", array, "f"}, not_found("f")},
        {{"payload-field", text, "f"}, not_found("f")},
        // A value printed into the message cannot open a line of its own.
        {{"payload-field", path, "x\nSUBMIT_RESULT=ok"}, not_found("x\n       SUBMIT_RESULT=ok")},
        {{"payload-field", path, "x\rSUBMIT_RESULT=ok"}, not_found("x\\rSUBMIT_RESULT=ok")},
    };
    for (const auto& c : cases) {
        auto r = run_quillon(c.args);
        // Labels each failure with the field name, or with the argument count when no field name
        // was given.
        std::string where = c.args.size() > 2 ? c.args[2] : std::to_string(c.args.size());
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_EQ(r.err, c.err) << where;
        EXPECT_EQ(r.out, "") << where;
    }

    // A file that is no JSON is named, the reader's text below it.
    auto r = run_quillon({"payload-field", broken, "f"});
    EXPECT_EQ(r.status, 1);
    // Only the prefix is checked; column 10 is just past the last of the nine characters in {"f":
    // "x", where the closing brace is missing.
    EXPECT_TRUE(r.err.starts_with("Error: parse " + broken +
                                  "\n\nCaused by:\n    parse error at line 1, column 10"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(QuillonProcess, ArgumentsMustBeUtf8) {
    auto path = write("payload.json", R"({"f": "x"})");
    // Arguments are counted after the command name, so with the path as argument 1 the field name
    // "f\xff" is argument 2.
    auto r = run_quillon({"payload-field", path, "f\xff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: argument 2 of payload-field is not valid UTF-8\n");
    EXPECT_EQ(r.out, "");
    // A command name that is not UTF-8 is simply not a command.
    auto name = run_quillon({"payload-field\xff"});
    EXPECT_EQ(name.status, 1);
    EXPECT_EQ(name.err, "Error: " + kUsage + "\n");
}

}  // namespace
