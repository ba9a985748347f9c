#include <gtest/gtest.h>

#include <string>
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
