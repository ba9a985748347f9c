#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_test/oracle.hpp"
#include "velmora_test/process.hpp"

namespace {

TEST(OracleHarness, RoundTripsThroughNode) {
    nlohmann::json input = {{"cases", {1, "two", nullptr}}};
    EXPECT_EQ(velmora_test::oracle("echo", input), input);
}

TEST(OracleHarness, ReportsUnknownOracle) {
    EXPECT_THROW(velmora_test::oracle("no-such-oracle", {}), std::runtime_error);
}

// A call's own limit stops node, and the failure says it was the limit, not node that failed.
TEST(OracleHarness, StopsAtTheCallsLimitAndSaysSo) {
    const auto start = std::chrono::steady_clock::now();
    try {
        velmora_test::oracle("hang", {}, std::chrono::seconds(2));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("oracle hang timed out after 2 s"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, velmora_test::kOracleTimeout / 2);
}

TEST(ProcessRunner, CapturesStreamsStatusAndDeadline) {
    velmora_test::ProcessOptions options;
    options.stdin_data = "in";
    options.env["VELMORA_PROBE"] = std::string("x");
    auto r = velmora_test::run_process(
        {"/bin/sh", "-c", "cat; echo \"$VELMORA_PROBE\" >&2; exit 3"}, options);
    EXPECT_EQ(r.out, "in");
    EXPECT_EQ(r.err, "x\n");
    EXPECT_EQ(r.status, 3);

    options = {};
    options.timeout = std::chrono::milliseconds(300);
    auto slow = velmora_test::run_process({"/bin/sleep", "30"}, options);
    EXPECT_TRUE(slow.timed_out);
}

TEST(ProcessRunner, BoundsChildrenThatCloseOutputOrIgnoreInput) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string stdin_data;
        milliseconds timeout;
        bool timed_out;
        int status;
    };
    const std::vector<Case> cases = {
        // Closes both pipes at once, then runs on: the deadline must still end the wait.
        {"closes its output",
         {"/bin/sh", "-c", "exec >&- 2>&-; exec sleep 30"},
         "",
         milliseconds(500),
         true,
         137},
        // Exits without reading 1 MiB of input: the writer gets EPIPE, the status is reported.
        // (A generous deadline: on a loaded machine the shell may take a while to start.)
        {"ignores its input",
         {"/bin/sh", "-c", "exit 4"},
         std::string(1 << 20, 'x'),
         milliseconds(60000),
         false,
         4},
    };
    for (const auto& c : cases) {
        velmora_test::ProcessOptions options;
        options.stdin_data = c.stdin_data;
        options.timeout = c.timeout;
        const auto start = steady_clock::now();
        const auto r = velmora_test::run_process(c.argv, options);
        EXPECT_LT(steady_clock::now() - start, c.timeout + seconds(10)) << c.name;
        EXPECT_EQ(r.timed_out, c.timed_out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

}  // namespace
