#pragma once
// Scenario runs against statement-store stand-ins that each mistreat one statement of the run
// (the node's "tamper <how> <n>" command: the n-th statement stored). Every such run waits out
// the 75-second deadline of that statement's echo, so all of them run side by side.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "velmora_test/process.hpp"
#include "velmora_test/standin.hpp"

namespace quillon_test {

struct TamperedRun {
    velmora_test::ProcessResult result;
    std::string count;  // the node's "count <stored> <subscriptions>" after the run
};

// One fresh node per tamper command, told it before `run` starts against it.
inline std::vector<TamperedRun> run_tampered(
    const std::vector<std::string>& tampers,
    const std::function<velmora_test::ProcessResult(const velmora_test::StandIn&)>& run) {
    std::vector<std::unique_ptr<velmora_test::StandIn>> nodes;
    for (const auto& tamper : tampers) {
        nodes.push_back(std::make_unique<velmora_test::StandIn>("statement-store/node.mjs"));
        nodes.back()->command("tamper " + tamper);
    }
    std::vector<std::future<velmora_test::ProcessResult>> runs;
    for (const auto& node : nodes)
        runs.push_back(std::async(std::launch::async, [&run, &node] { return run(*node); }));
    std::vector<TamperedRun> out;
    for (std::size_t i = 0; i < runs.size(); ++i)
        out.push_back({runs[i].get(), nodes[i]->command("count")});
    return out;
}

// The run failed with the echo time-out of its publication `stuck` (each publication has its
// own subscription): every earlier echo arrived, nothing later was printed or submitted.
inline void expect_stopped_at(const TamperedRun& run, int stuck) {
    const auto& r = run.result;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string waiting = "SUBSCRIBE_READY id=sub-" + std::to_string(stuck) + "\n";
    EXPECT_NE(r.err.find(waiting), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(waiting + "Error: timed out waiting for matching v2 statement\n"))
        << r.err;
    EXPECT_TRUE(run.count.starts_with("count " + std::to_string(stuck) + " ")) << run.count;
}

}  // namespace quillon_test
