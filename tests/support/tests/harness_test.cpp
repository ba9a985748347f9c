/*
 * Checks the harness end to end. The echo oracle must return its JSON input unchanged, and an
 * unknown oracle must throw. run_process must pass on stdin and an added variable, capture both
 * output streams and the exit status, and report a time-out.
 */
#include <gtest/gtest.h>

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

TEST(ProcessRunner, CapturesStreamsStatusAndDeadline) {
    velmora_test::ProcessOptions options;
    options.stdin_data = "in";
    options.env["VELMORA_PROBE"] = "x";
    auto r = velmora_test::run_process(
        {"/bin/sh", "-c", "cat; echo \"$VELMORA_PROBE\" >&2; exit 3"}, options);
    EXPECT_EQ(r.out, "in");
    EXPECT_EQ(r.err, "x\n");
    EXPECT_EQ(r.status, 3);

    options = {};
    options.timeout = std::chrono::milliseconds(300);
    // A 30 s sleep against a 300 ms limit must come back timed out.
    auto slow = velmora_test::run_process({"/bin/sleep", "30"}, options);
    EXPECT_TRUE(slow.timed_out);
}

}  // namespace
