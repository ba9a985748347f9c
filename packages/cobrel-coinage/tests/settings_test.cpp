// The bounds users set through the environment: only a positive decimal number up to the
// ceiling counts; anything else leaves the default in force.
#include <gtest/gtest.h>

#include "velmora_coinage/settings.hpp"
#include "velmora_test/env.hpp"

namespace {

using namespace velmora_coinage;

// One variable is reused for every case, and each ScopedEnv restores it at the end of its
// iteration.
TEST(CoinageSettings, OnlyAPositiveNumberUpToTheCeilingCounts) {
    constexpr const char* kVar = "COINAGE_TEST_SETTING";
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"1", 1},
        {"0042", 42},
        {"86400", 86400},
        {"86401", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5s", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},  // past 64 bits
    };
    for (const auto& c : cases) {
        velmora_test::ScopedEnv env(kVar, c.value);
        // Per the cases, only plain decimal digits count. Leading zeros are accepted ("0042" is
        // 42). Zero, signs, spaces, suffixes, exponent notation, values above the ceiling of 86400
        // and values past 64 bits all give nullopt, the same as an unset variable.
        EXPECT_EQ(positive_setting(kVar, 86400), c.want) << c.value.value_or("(unset)");
    }
}

// Invalid values fall back to the defaults exactly as an unset variable does: 5 minutes, 131072
// indices and 1024 records.
TEST(CoinageSettings, DefaultsAndOverrides) {
    {
        velmora_test::ScopedEnv a(kWatchTimeoutVar, std::nullopt);
        velmora_test::ScopedEnv b(kRecoveryMaxIndicesVar, "junk");
        velmora_test::ScopedEnv c(kRecoveryMaxRecordsVar, "0");
        EXPECT_EQ(watch_timeout_setting(), std::chrono::minutes(5));
        EXPECT_EQ(recovery_max_indices_setting(), 131072u);
        EXPECT_EQ(recovery_max_records_setting(), 1024u);
    }
    // The watch timeout is read as seconds. 4294967295 (the u32 maximum) is accepted for indices,
    // one more is refused for records, and records then keep 1024.
    velmora_test::ScopedEnv a(kWatchTimeoutVar, "7");
    velmora_test::ScopedEnv b(kRecoveryMaxIndicesVar, "4294967295");
    velmora_test::ScopedEnv c(kRecoveryMaxRecordsVar, "4294967296");  // past u32: the default
    EXPECT_EQ(watch_timeout_setting(), std::chrono::seconds(7));
    EXPECT_EQ(recovery_max_indices_setting(), 4294967295u);
    EXPECT_EQ(recovery_max_records_setting(), 1024u);
}

// Unlike the getters, the check reports a value that is set but invalid, rather than silently
// using the default.
TEST(CoinageSettings, ACheckNamesTheFirstValueThatWouldBeReplaced) {
    velmora_test::ScopedEnv a(kWatchTimeoutVar, std::nullopt);
    velmora_test::ScopedEnv b(kRecoveryMaxIndicesVar, "4294967295");
    velmora_test::ScopedEnv c(kRecoveryMaxRecordsVar, std::nullopt);
    // Baseline: an unset variable and the u32 maximum both pass, so each failure below comes from
    // the one variable that case sets.
    EXPECT_TRUE(check_bound_settings());
    struct Case {
        const char* name;
        const char* value;
        std::string want;
    };
    // An empty string fails the check, although positive_setting treats it the same as an unset
    // variable. Both record and index bounds name 4294967295 as their upper limit.
    const std::vector<Case> cases = {
        {kWatchTimeoutVar, "5m",
         "COINAGE_WATCH_TIMEOUT_SECS must be a whole number from 1 to 86400, got \"5m\""},
        {kWatchTimeoutVar, "",
         "COINAGE_WATCH_TIMEOUT_SECS must be a whole number from 1 to 86400, got \"\""},
        {kRecoveryMaxIndicesVar, "0",
         "COINAGE_RECOVERY_MAX_INDICES must be a whole number from 1 to 4294967295, got \"0\""},
        {kRecoveryMaxRecordsVar, "4294967296",
         "COINAGE_RECOVERY_MAX_RECORDS must be a whole number from 1 to 4294967295, got "
         "\"4294967296\""},
    };
    for (const auto& c : cases) {
        velmora_test::ScopedEnv env(c.name, c.value);
        auto checked = check_bound_settings();
        ASSERT_FALSE(checked) << c.value;
        EXPECT_EQ(checked.error(), c.want);
    }
}

}  // namespace
