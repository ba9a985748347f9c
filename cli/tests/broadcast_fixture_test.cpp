// The broadcast scenario's fixed values, against bytes worked out by hand from the hash's steps
// (a separate big-integer script, not this code).
#include <gtest/gtest.h>

#include <string>

#include "quillon/broadcast_fixture.hpp"
#include "velmora_text/hex.hpp"

namespace {

using quillon::broadcast_fixture_bytes;
using quillon::broadcast_fixture_for_label;

TEST(BroadcastFixture, KnownValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "c2b3690037da13b8a39cb68c10facd7018b3dc3f3a50fa84b136afed1fca8dbe"},
        // A byte above 0x7f is taken unsigned.
        {"\xc3\xa9", "25461772ee25e76cc292796083972041a3e70794134b254b18dadbe7b9111578"},
        {"chat-v3-broadcast-channelL",
         "ab84e66989b74e69c09b7ea30490fd4379ac381f9db6b607a6a70f02d3552ab3"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(velmora_text::hex(broadcast_fixture_bytes(text)), expected) << text;
}

TEST(BroadcastFixture, LabelDecidesAllThreeValues) {
    const auto l = broadcast_fixture_for_label("L");
    EXPECT_EQ(velmora_text::hex(l.channel_id),
              "ab84e66989b74e69c09b7ea30490fd4379ac381f9db6b607a6a70f02d3552ab3");
    EXPECT_EQ(velmora_text::hex(l.first_sender_key),
              "d19d7419bb9f912dde1351fd230d246def0e570acd856a7b54e35a038b819c33");
    EXPECT_EQ(velmora_text::hex(l.rotated_sender_key),
              "10de44306ce49f0209ddba8e50937c207663e3b0575475cf6736d50da5429cfb");

    // The same label twice gives the same values; a label differing in one byte changes all three.
    const auto again = broadcast_fixture_for_label("L");
    EXPECT_EQ(again.channel_id, l.channel_id);
    EXPECT_EQ(again.first_sender_key, l.first_sender_key);
    EXPECT_EQ(again.rotated_sender_key, l.rotated_sender_key);
    const auto m = broadcast_fixture_for_label("M");
    EXPECT_NE(m.channel_id, l.channel_id);
    EXPECT_NE(m.first_sender_key, l.first_sender_key);
    EXPECT_NE(m.rotated_sender_key, l.rotated_sender_key);

    // An empty label hashes the prefixes alone: still three distinct values.
    const auto empty = broadcast_fixture_for_label("");
    EXPECT_EQ(velmora_text::hex(empty.first_sender_key),
              "d23d6bdbd3996b66f3af561b83139cfaa80879c15f4c131881fb9374ae8e3b38");
    EXPECT_EQ(velmora_text::hex(empty.rotated_sender_key),
              "a12605d61551c398ee0c9133e2f0b2eb3f3dda684b4ebc18e46fac6165d7b9fe");
    EXPECT_EQ(empty.channel_id, broadcast_fixture_bytes("chat-v3-broadcast-channel"));
    EXPECT_NE(empty.channel_id, empty.first_sender_key);
}

}  // namespace
