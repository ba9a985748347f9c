/*
 * Checks that moves leave SecretArray zeroed and SecretBytes empty, that clone survives clearing,
 * and that WipeOnExit zeros a string.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora_secret/secret.hpp"

namespace {

using velmora_secret::SecretArray;
using velmora_secret::SecretBytes;

TEST(Secret, MovesLeaveTheSourceWiped) {
    std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
    SecretArray<4> a{std::span<const std::uint8_t, 4>(raw)};
    SecretArray<4> b = std::move(a);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[3], 0);

    SecretBytes v{std::span<const std::uint8_t>(raw)};
    SecretBytes w = std::move(v);
    EXPECT_EQ(w.size(), 4u);
    EXPECT_TRUE(v.empty());
    auto copy = w.clone();
    // The clone owns separate bytes, so clearing w leaves copy intact.
    w.clear();
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(copy[1], 2);
}

TEST(Secret, WipeOnExitClearsAString) {
    std::string word = "abandon";
    { velmora_secret::WipeOnExit guard(word); }
    // The wipe zeros all 7 characters but keeps the string's length.
    EXPECT_EQ(word, std::string(7, '\0'));
}

}  // namespace
