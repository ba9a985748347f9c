/*
 * Checks velmora_scale's compact integer encoding against an outside oracle for values up to 128
 * bits. Each value goes out as a decimal string, and each returned row, in the same order, is
 * compared with our encoding, while the row's own bytes are decoded to test the reader apart from
 * the writer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using velmora_scale::uint128;

TEST(ScaleReference, CompactMatchesPolkadotTypesUpTo128Bits) {
    // Pairs straddle the SCALE compact mode limits: 63/64 for one byte, 16383/16384 for two and
    // 2^30-1/2^30 for four, after which big-integer mode begins.
    std::vector<uint128> values = {0,
                                   1,
                                   63,
                                   64,
                                   16383,
                                   16384,
                                   (1u << 30) - 1,
                                   1u << 30,
                                   0xffffffffu,
                                   0x100000000ull,
                                   0xffffffffffffffffull};
    const uint128 top = ~static_cast<uint128>(0);
    values.push_back(static_cast<uint128>(1) << 64);
    values.push_back(top);
    values.push_back(top >> 8);
    values.push_back((top >> 8) + 1);
    std::mt19937_64 rng(7);
    for (int bits = 1; bits <= 128; bits += 3) {
        uint128 v = (static_cast<uint128>(rng()) << 64) | rng();
        // The mask is skipped at 128 bits because shifting 1 by 128 is undefined; then setting bit
        // bits-1 gives each value exactly that many significant bits, e.g. bits=4 yields 8 to 15.
        if (bits < 128) v &= (static_cast<uint128>(1) << bits) - 1;
        v |= static_cast<uint128>(1) << (bits - 1);
        values.push_back(v);
    }
    nlohmann::json input = {{"values", nlohmann::json::array()}};
    for (auto v : values)
        input["values"].push_back(velmora_scale::to_string(v));
    const auto expected = velmora_test::oracle("scale_compact", input);
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& row = expected[i];
        SCOPED_TRACE(row.dump());
        const auto ours = velmora_scale::encode_compact(values[i]);
        EXPECT_EQ("0x" + velmora_test::hex(ours), row["hex"].get<std::string>());
        const auto bytes = velmora_test::unhex(row["hex"].get<std::string>());
        velmora_scale::Reader reader(bytes);
        auto decoded = reader.compact();
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(velmora_scale::to_string(*decoded), row["decoded"].get<std::string>());
        // An empty reader proves the decoder consumed exactly the oracle's encoding.
        EXPECT_TRUE(reader.empty());
    }
}

}  // namespace
