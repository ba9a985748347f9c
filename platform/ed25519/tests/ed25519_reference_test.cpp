// Key decoding against @noble/curves: our decompression is its ZIP-215 decoding (y modulo p, any
// sign bit), our canonical test with decompression its RFC 8032 decoding.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_ed25519/ed25519.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_ed25519 {
namespace {

TEST(Ed25519Reference, KeyDecodingAgreesWithNoble) {
    std::vector<std::array<std::uint8_t, 32>> keys;
    std::mt19937_64 rng(12);
    for (int i = 0; i < 300; ++i) {
        std::array<std::uint8_t, 32> k;
        for (auto& b : k)
            b = static_cast<std::uint8_t>(rng());
        keys.push_back(k);
    }
    // y near p and 2^255 (non-canonical encodings), y = 0, 1, p - 1, each with both sign bits.
    for (std::uint8_t low : {0x00, 0x01, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xff}) {
        for (bool sign : {false, true}) {
            std::array<std::uint8_t, 32> k;
            k.fill(low <= 0x01 ? 0x00 : 0xff);
            k[0] = low;
            k[31] = static_cast<std::uint8_t>((low <= 0x01 ? 0x00 : 0x7f) | (sign ? 0x80 : 0));
            keys.push_back(k);
        }
    }
    nlohmann::json request = nlohmann::json::array();
    for (const auto& k : keys)
        request.push_back(velmora_test::hex(k));
    const auto result = velmora_test::oracle("ed25519_point", request);
    int decodes = 0, refused = 0, non_canonical = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool ours = decompress(keys[i]).has_value();
        EXPECT_EQ(ours, result[i]["decodes"].get<bool>()) << request[i];
        EXPECT_EQ(ours && is_canonical(keys[i]), result[i]["canonical"].get<bool>()) << request[i];
        (ours ? decodes : refused) += 1;
        if (ours && !is_canonical(keys[i])) ++non_canonical;
    }
    EXPECT_GT(decodes, 100);
    EXPECT_GT(refused, 100);
    EXPECT_GT(non_canonical, 3);
}

}  // namespace
}  // namespace velmora_ed25519
