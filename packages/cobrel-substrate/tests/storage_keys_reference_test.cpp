/*
 * Checks build_storage_key against the storage_keys oracle. Every case goes out as JSON: pallet,
 * item, and per key a hasher number with its 0x-hex bytes. The oracle's answers must line up with
 * the cases one for one. Cases cover System/Events, empty names, each hasher value 0 to 6 at
 * fourteen key lengths, and one key with three hashed parts. A second test pins how metadata
 * hasher numbers translate, including the first number out of range.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora_substrate/storage_keys.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;

// Deterministic key bytes: byte i is (i*31 + salt) mod 256, e.g. n = 3 and salt = 2 give 02 21 40.
Bytes pattern(std::size_t n, std::uint8_t salt) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + salt);
    return b;
}

TEST(StorageKeysReference, EveryHasherAndKeyLengthMatchesUtilCrypto) {
    struct Case {
        std::string pallet, item;
        std::vector<std::pair<StorageKeyHasher, Bytes>> keys;
    };
    // System/Events must stay first, because expected[0] is reused at the end to check
    // system_events_storage_key.
    std::vector<Case> cases = {{"System", "Events", {}}, {"", "", {}}};
    // Lengths around xxHash64's 4-, 8- and 32-byte steps, for each hasher.
    for (int h = 0; h <= 6; ++h) {
        // Each length also gets its own pallet name, so cases of one hasher differ in their prefix
        // too.
        for (std::size_t n : {0, 1, 3, 4, 7, 8, 15, 31, 32, 33, 63, 64, 65, 100}) {
            cases.push_back(
                {"Pallet" + std::to_string(n),
                 "Item",
                 {{static_cast<StorageKeyHasher>(h), pattern(n, static_cast<std::uint8_t>(h))}}});
        }
    }
    // One case with three keys and three hashers, so their parts must join in the given order.
    cases.push_back({"Coinage",
                     "Coins",
                     {{StorageKeyHasher::Blake2_128Concat, pattern(32, 1)},
                      {StorageKeyHasher::Twox64Concat, pattern(4, 2)},
                      {StorageKeyHasher::Identity, pattern(3, 3)}}});
    nlohmann::json input = {{"cases", nlohmann::json::array()}};
    for (const auto& c : cases) {
        nlohmann::json keys = nlohmann::json::array();
        for (const auto& [h, k] : c.keys)
            keys.push_back({static_cast<int>(h), "0x" + velmora_test::hex(k)});
        input["cases"].push_back({{"pallet", c.pallet}, {"item", c.item}, {"keys", keys}});
    }
    const auto expected = velmora_test::oracle("storage_keys", input);
    // 7 × 14 generated cases plus the three fixed ones make 101 entries; a mismatch here would
    // misalign every later comparison.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // On failure the trace prints the case's JSON, which shows its hasher numbers and key
        // bytes.
        SCOPED_TRACE(input["cases"][i].dump());
        EXPECT_EQ("0x" + velmora_test::hex(
                             build_storage_key(cases[i].pallet, cases[i].item, cases[i].keys)),
                  expected[i].get<std::string>());
    }
    EXPECT_EQ("0x" + velmora_test::hex(system_events_storage_key()),
              expected[0].get<std::string>());
}

TEST(StorageKeys, MetadataNumberingTranslates) {
    const std::vector<StorageKeyHasher> expected = {
        StorageKeyHasher::Blake2_128,       StorageKeyHasher::Blake2_256,
        StorageKeyHasher::Blake2_128Concat, StorageKeyHasher::Twox128,
        StorageKeyHasher::Twox256,          StorageKeyHasher::Twox64Concat,
        StorageKeyHasher::Identity};
    for (std::uint8_t v = 0; v < 7; ++v)
        EXPECT_EQ(storage_hasher_from_metadata(v), expected[v]);
    // 7 is one past the last metadata number and must give an empty result.
    EXPECT_FALSE(storage_hasher_from_metadata(7));
}

}  // namespace
