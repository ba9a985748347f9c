// Sender-key broadcasts: the stored form of a sender key state.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "broadcast_support.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::broadcast;
using namespace velmora_crypto::broadcast_test;
using test::Bytes;
using test::Key32;
using velmora_test::hex;
namespace storage = velmora_crypto::v3::storage;
namespace cbor = velmora_dcbor;

TEST(BroadcastStorage, RoundTripIdenticalAndErrorTable) {
    Chain c;
    auto r = c.send_at(5);
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
    for (const auto* s : {&c.sender, &c.receiver}) {
        const auto bytes = snapshot(*s);
        auto decoded = storage::decode_broadcast_sender_key_state(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(snapshot(*decoded), bytes);
        EXPECT_EQ(storage::broadcast_sender_key_state_commitment(bytes), primitives::sha256(bytes));
        // A flip either fails or gives another state; the one exception is key 8 of an empty
        // skipped list turned into an unknown key 9, which reads as "no skipped keys".
        int same = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto flipped = bytes;
            flipped[i] ^= 0x01;
            auto d = storage::decode_broadcast_sender_key_state(flipped);
            if (d && snapshot(*d) == bytes) ++same;
        }
        EXPECT_EQ(same, s->skipped_message_keys.empty() ? 1 : 0);
    }
    // The commitment moves with every send and receive.
    auto before = storage::broadcast_sender_key_state_commitment(snapshot(c.sender));
    c.send("more");
    EXPECT_NE(storage::broadcast_sender_key_state_commitment(snapshot(c.sender)), before);

    auto value = cbor::decode(snapshot(c.receiver));
    auto edit = [&](std::uint64_t key, std::optional<cbor::Value> v) {
        return with_key(*value, key, std::move(v));
    };
    auto skipped_entry = [](std::uint64_t seq, Bytes key) {
        return cbor::Value::map({cbor::entry(0, cbor::Value::uint(seq)),
                                 cbor::entry(1, cbor::Value::bytes(std::move(key)))});
    };
    struct Row {
        Bytes input;
        std::string text;
    };
    const std::string p = "invalid dCBOR encoding: ";
    const std::vector<Row> rows{
        {edit(0, cbor::Value::uint(2)),
         p + "unsupported chat v3 broadcast sender-key state version 2"},
        {edit(1, cbor::Value::bytes(Bytes(31, 0))), p + "channel_id must be 32 bytes, got 31"},
        {edit(7, cbor::Value::bytes(Bytes(33, 0))), p + "chain_key must be 32 bytes, got 33"},
        {edit(8,
              cbor::Value::array({skipped_entry(1, Bytes(32, 1)), skipped_entry(2, Bytes(31, 1))})),
         p + "broadcast_skipped.message_key must be 32 bytes, got 31"},
    };
    for (const auto& row : rows) {
        auto d = storage::decode_broadcast_sender_key_state(row.input);
        ASSERT_FALSE(d) << row.text;
        EXPECT_EQ(d.error().message(), row.text);
    }
    // Version 2 is reported even with every other key missing.
    const std::array<std::uint8_t, 3> only_version{0xa1, 0x00, 0x02};
    EXPECT_EQ(storage::decode_broadcast_sender_key_state(only_version).error().message(),
              p + "unsupported chat v3 broadcast sender-key state version 2");

    // No key 8 and an empty array both mean nothing skipped; re-encoding writes the array.
    for (auto bytes : {edit(8, std::nullopt), edit(8, cbor::Value::array({}))}) {
        auto d = storage::decode_broadcast_sender_key_state(bytes);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->skipped_message_keys.empty());
        EXPECT_EQ(snapshot(*d), edit(8, cbor::Value::array({})));
    }
    // A repeated sequence number: the later element wins.
    auto dup = storage::decode_broadcast_sender_key_state(edit(
        8, cbor::Value::array({skipped_entry(5, Bytes(32, 1)), skipped_entry(5, Bytes(32, 2))})));
    ASSERT_TRUE(dup);
    ASSERT_EQ(dup->skipped_message_keys.size(), 1u);
    EXPECT_EQ(dup->skipped_message_keys.at(5)[0], 2);
}

}  // namespace
}  // namespace velmora_crypto
