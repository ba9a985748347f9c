/*
 * Checks the kit's BLAKE2b, topic derivation and compact integer codec against an external oracle.
 * Each test builds a JSON batch, sends it through velmora_test::oracle under an op name and
 * compares the hex answers by index, so responses must come back in request order. Inputs come
 * from mt19937 with fixed seeds, so every run sends the same data.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/dotns.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using velmora_test::hex;
namespace ss = velmora_encoding::statement_store;

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    // Each byte keeps the low 8 bits of one 32-bit draw.
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// Unkeyed and keyed BLAKE2b-256/512 against @noble/hashes. Data lengths straddle the 128-byte
// block, where the keyed mode's padded key block and the final-block flag interact.
TEST(Blake2bReference, KeyedAndUnkeyed256And512) {
    std::mt19937 rng(2);
    struct Case {
        Bytes key;
        Bytes data;
        std::size_t out_len;
    };
    std::vector<Case> cases;
    // 2 output lengths × 5 key lengths × 7 data lengths give 70 cases; key length 0 covers the
    // unkeyed mode.
    for (std::size_t out_len : {32, 64}) {
        for (std::size_t key_len : {0, 1, 15, 16, 64}) {
            for (std::size_t data_len : {0, 1, 127, 128, 129, 256, 1000}) {
                cases.push_back({random_bytes(rng, key_len), random_bytes(rng, data_len), out_len});
            }
        }
    }
    json req = json::array();
    for (const auto& c : cases) {
        json item = {{"data", hex(c.data)}, {"outLen", c.out_len}};
        // An empty key is left out of the request so the oracle hashes unkeyed, as blake2b does
        // with an empty key span.
        if (!c.key.empty()) item["key"] = hex(c.key);
        req.push_back(item);
    }
    const auto expected = velmora_test::oracle("blake2b", {{"hashes", req}})["hashes"];
    ASSERT_EQ(expected.size(), cases.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string label = "key " + std::to_string(c.key.size()) + ", data " +
                                  std::to_string(c.data.size()) + ", out " +
                                  std::to_string(c.out_len);
        Bytes generic(c.out_len);
        velmora_blake2b::blake2b(generic, c.key, c.data);
        EXPECT_EQ(hex(generic), expected[i]) << label;
        // Only 32-byte digests have statement-store wrappers; the 64-byte cases check just the
        // generic call.
        if (c.out_len != 32) continue;
        // An empty key must go to blake2b_256, because blake2b_256_keyed rejects it.
        if (c.key.empty()) {
            EXPECT_EQ(hex(ss::blake2b_256(c.data)), expected[i]) << label;
        } else {
            auto keyed = ss::blake2b_256_keyed(c.key, c.data);
            ASSERT_TRUE(keyed.has_value()) << label;
            EXPECT_EQ(hex(*keyed), expected[i]) << label;
        }
    }
}

TEST(TopicReference, TextAndAccountTopics) {
    std::mt19937 rng(3);
    // Text topics are plain 32-byte hashes, so they go into the same "hashes" request as raw
    // bytes: empty, ASCII, multibyte UTF-8 and 200 bytes.
    const std::vector<std::string> texts = {"", "chat-request", "h\xc3\xa9llo w\xc3\xb6rld",
                                            std::string(200, 'x')};
    struct AccountCase {
        std::string label;
        ss::Bytes32 account;
        Bytes suffix;
    };
    std::vector<AccountCase> accounts;
    // The 64-byte label is just past the 63 limit of the one-byte compact mode, so its prefix
    // takes two bytes; 3 labels × 2 suffixes give 6 cases.
    for (const std::string& label :
         std::vector<std::string>{"", "chat-request", std::string(64, 'l')}) {
        for (std::size_t suffix_len : {0, 8}) {
            ss::Bytes32 a;
            const auto r = random_bytes(rng, 32);
            std::copy(r.begin(), r.end(), a.begin());
            accounts.push_back({label, a, random_bytes(rng, suffix_len)});
        }
    }

    json hashes = json::array();
    for (const auto& t : texts) {
        hashes.push_back({{"data", hex(Bytes(t.begin(), t.end()))}, {"outLen", 32}});
    }
    json topics = json::array();
    for (const auto& a : accounts) {
        topics.push_back(
            {{"label", a.label}, {"account", hex(a.account)}, {"suffix", hex(a.suffix)}});
    }
    // One call answers both arrays, read back under "hashes" and "topics".
    const auto expected = velmora_test::oracle("blake2b", {{"hashes", hashes}, {"topics", topics}});

    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hex(ss::string_to_topic(texts[i])), expected["hashes"][i]) << texts[i];
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto& a = accounts[i];
        EXPECT_EQ(hex(ss::derive_topic_from_account(a.label, a.account, a.suffix)),
                  expected["topics"][i])
            << "label '" << a.label << "', suffix " << a.suffix.size();
    }
}

// Compact<u32> of @polkadot/types at every mode boundary, both directions; the length encoder
// agrees wherever it has a form.
TEST(CompactReference, BoundariesMatchPolkadotTypes) {
    // Values sit on each side of the mode limits 63/64, 16383/16384 and 1073741823/1073741824,
    // plus the u32 extremes.
    const std::vector<std::uint32_t> values = {
        0,          1,          62,         63,         64,         65,
        255,        256,        16382,      16383,      16384,      16385,
        65535,      65536,      1u << 24,   1073741822, 1073741823, 1073741824,
        1073741825, 0x7fffffff, 0x80000000, 4294967294, 4294967295};
    json req = json::array();
    for (auto v : values)
        req.push_back(v);
    const auto expected = velmora_test::oracle("compact", {{"encode", req}})["encoded"];
    ASSERT_EQ(expected.size(), values.size());

    json decode = json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto ours = ss::encode_compact_u32(values[i]);
        EXPECT_EQ(hex(ours), expected[i]) << values[i];
        // The oracle's own encoding is queued for the decode round trip; it equals ours whenever
        // the check above passed.
        decode.push_back(expected[i]);

        // Decoding the oracle's bytes tests the decoder apart from our encoder; consumed must
        // still equal our encoding's length.
        auto back = ss::decode_compact_u32(velmora_test::unhex(expected[i].get<std::string>()));
        ASSERT_TRUE(back.has_value()) << values[i];
        EXPECT_EQ(back->value, values[i]);
        EXPECT_EQ(back->consumed, ours.size());

        // scale_compact_len refuses values above 1073741823, so larger values skip it.
        if (values[i] <= 1073741823u) {
            Bytes len;
            ASSERT_TRUE(velmora_encoding::dotns::scale_compact_len(len, values[i]).has_value());
            EXPECT_EQ(hex(len), expected[i]) << values[i];
        }
    }
    // And the oracle reads our bytes back as the same values.
    const auto decoded = velmora_test::oracle("compact", {{"decode", decode}})["decoded"];
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(decoded[i]["value"].get<std::uint64_t>(), values[i]);
    }
}

}  // namespace
