/*
 * Cross-checks SS58 addresses with a reference oracle in both directions. Random accounts over a
 * spread of prefixes are encoded here and by the oracle, each side decodes the other's output, and
 * account and prefix must agree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_encoding/ss58.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using nlohmann::json;
using velmora_encoding::ss58::AccountId;
using velmora_encoding::ss58::decode_ss58_address;
using velmora_encoding::ss58::encode_ss58_address;
using velmora_encoding::ss58::Ss58Prefix;

// Addresses of both prefix forms against @polkadot/util-crypto, in both directions.
TEST(Ss58Reference, MatchesPolkadotUtilCrypto) {
    // A fixed seed keeps the cases, and so the oracle request, the same on every run.
    std::mt19937 rng(42);
    struct Case {
        AccountId account;
        std::uint16_t prefix;
    };
    std::vector<Case> cases;
    // 63 and 64 sit either side of the one- and two-byte prefix forms, and 16383 is the largest
    // prefix accepted.
    for (std::uint16_t prefix : {0, 2, 42, 63, 64, 255, 256, 1000, 16383}) {
        for (int i = 0; i < 3; ++i) {
            AccountId a;
            for (auto& x : a)
                x = static_cast<std::uint8_t>(rng());
            if (i == 1) a.fill(0);  // leading zero bytes past the prefix
            cases.push_back({a, prefix});
        }
    }

    json req = json::array();
    for (const auto& c : cases) {
        req.push_back({{"account", velmora_test::hex(c.account)}, {"prefix", c.prefix}});
    }
    const auto expected = velmora_test::oracle("ss58", {{"encode", req}})["encoded"];
    ASSERT_EQ(expected.size(), cases.size());

    json ours = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // from() succeeds for every prefix in the list, since all are at most 16383.
        const std::string address = encode_ss58_address(c.account, *Ss58Prefix::from(c.prefix));
        EXPECT_EQ(address, expected[i]) << "prefix " << c.prefix;
        ours.push_back(address);

        // Decodes the oracle's address rather than ours, so each encoder is checked by the other
        // side's decoder.
        auto decoded = decode_ss58_address(expected[i].get<std::string>());
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(decoded->account, c.account);
        EXPECT_EQ(decoded->prefix, c.prefix);
    }

    // Our addresses go to the oracle, which must find each one valid and read the same account and
    // prefix.
    const auto read = velmora_test::oracle("ss58", {{"decode", ours}})["decoded"];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(read[i]["valid"].get<bool>()) << ours[i];
        EXPECT_EQ(read[i]["account"], velmora_test::hex(cases[i].account));
        EXPECT_EQ(read[i]["prefix"].get<int>(), cases[i].prefix);
    }
}

}  // namespace
