/*
 * Compares encode against the @scure/base oracle on a fixed batch of random byte strings, and
 * checks that decode turns each oracle text back into the original bytes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "velmora_base58/base58.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

// Random byte strings of many lengths, some with runs of leading zeros, against @scure/base.
TEST(Base58Reference, MatchesScureBaseBothWays) {
    // A fixed seed keeps the batch, and so the oracle request, the same on every run.
    std::mt19937 rng(58);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t len = 0; len <= 70; ++len) {
        // Lengths run from 0 to 70, each with 0, 1 or 3 leading zeros forced, giving 213 inputs;
        // when the length is below the count, the whole vector is zero.
        for (std::size_t zeros : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            std::vector<std::uint8_t> b(len);
            for (auto& x : b)
                x = static_cast<std::uint8_t>(rng());
            for (std::size_t i = 0; i < zeros && i < len; ++i)
                b[i] = 0;
            inputs.push_back(b);
        }
    }
    inputs.push_back(std::vector<std::uint8_t>(40, 0xff));

    nlohmann::json req = nlohmann::json::array();
    for (const auto& b : inputs)
        req.push_back(velmora_test::hex(b));
    const auto expected = velmora_test::oracle("base58", {{"encode", req}});

    // Answers are matched to inputs by index, so the counts must agree.
    ASSERT_EQ(expected["encoded"].size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string text = expected["encoded"][i];
        EXPECT_EQ(velmora_base58::encode(inputs[i]), text) << i;
        auto back = velmora_base58::decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, inputs[i]) << text;
    }
}

}  // namespace
