#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "velmora_log/log.hpp"

TEST(Log, RecordsReachTheInstalledSinkOnly) {
    velmora_log::info("t", "dropped");
    std::vector<std::string> seen;
    velmora_log::set_sink([&](const velmora_log::Record& r) {
        seen.push_back(std::string(r.target) + ":" + std::string(r.message));
    });
    velmora_log::warn("velmora_mobile::wallet", "mutex poisoned, recovering: x");
    velmora_log::set_sink({});
    velmora_log::info("t", "dropped too");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "velmora_mobile::wallet:mutex poisoned, recovering: x");
}

// set_sink({}) returns only once a call of the old sink on another thread has finished, so the
// state that sink uses may go right after.
TEST(Log, ReplacingTheSinkWaitsForCallsInFlight) {
    std::atomic<bool> entered{false}, finished{false};
    velmora_log::set_sink([&](const velmora_log::Record&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
    });
    std::thread writer([] { velmora_log::info("t", "slow"); });
    while (!entered)
        std::this_thread::yield();
    velmora_log::set_sink({});
    EXPECT_TRUE(finished) << "set_sink returned while the old sink still ran";
    writer.join();

    // A sink may replace the sink from inside its own call.
    int calls = 0;
    velmora_log::set_sink([&](const velmora_log::Record&) {
        ++calls;
        velmora_log::set_sink({});
    });
    velmora_log::info("t", "once");
    velmora_log::info("t", "never");
    EXPECT_EQ(calls, 1);
}
