// The sealed box, the sender-key schedule, broadcast message encryption and the audience hash
// against @noble/curves, @noble/hashes, @noble/ciphers and cborg (tests/reference/ops/
// chat_broadcast.mjs), on the values our code produces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "v3_support.hpp"
#include "velmora_crypto/sealed.hpp"
#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::broadcast;
using nlohmann::json;
using test::Bytes;
using test::Key32;
using velmora_test::hex;

// Seals plaintexts of 0, 1, 100 and 1000 bytes for four public keys, opens each box with our own
// code as each of the first three recipients, and sends every case to the reference oracle. Byte i
// of a plaintext is i * 7 + 1 cut to 8 bits, so byte 100 of the 1000-byte plaintext is 701 mod 256
// = 189.
TEST(BroadcastReference, SealedBoxOpensWithNoble) {
    const auto a = test::seed32("ref/a"), b = test::seed32("ref/b"), c = test::seed32("ref/c");
    const std::vector<Key32> keys{test::x25519_pub(a), test::x25519_pub(b), test::x25519_pub(c),
                                  Key32{}};  // a low-order key: sealed all the same
    json in = {{"unseal", json::array()}};
    std::vector<std::pair<std::size_t, std::string>> expected;  // wrap index, plaintext
    // Four sizes times three recipients give 12 cases, pushed in the same order to in["unseal"]
    // and to expected, so index i matches on both sides.
    for (const std::size_t size : {0u, 1u, 100u, 1000u}) {
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i)
            plaintext[i] = static_cast<std::uint8_t>(i * 7 + 1);
        auto box = sealed::seal_for_recipients(plaintext, keys);
        ASSERT_TRUE(box);
        json wraps = json::array();
        // Wraps go out in wrap order, so the oracle's "opened" indexes refer to positions in keys.
        for (const auto& w : box->wraps)
            wraps.push_back(
                {{"ephemeral", hex(w.ephemeral_public_key)}, {"wrapped", hex(w.wrapped_key)}});
        // Only the first three keys have secrets here, so the fourth wrap is never opened.
        for (std::size_t r = 0; r < 3; ++r) {
            const auto& secret = r == 0 ? a : r == 1 ? b : c;
            in["unseal"].push_back({{"secret", hex(secret)},
                                    {"public", hex(keys[r])},
                                    {"ciphertext", hex(box->ciphertext)},
                                    {"wraps", wraps}});
            expected.emplace_back(r, hex(plaintext));
            auto ours = sealed::unseal_as_recipient(*box, secret, keys[r]);
            ASSERT_TRUE(ours);
            EXPECT_EQ(hex(*ours), hex(plaintext));
        }
    }
    const json out = velmora_test::oracle("chat_broadcast", in);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each secret must open exactly one wrap, the one at its own index, and recover the same
        // plaintext.
        EXPECT_EQ(out["unseal"][i]["opened"], json::array({expected[i].first})) << i;
        EXPECT_EQ(out["unseal"][i]["plaintext"], expected[i].second) << i;
    }
}

// Builds a sender-key state from fixed seeds, walks it through six messages, and has the oracle
// recompute the message keys, chain keys, decryptions and audience hashes from the same inputs.
TEST(BroadcastReference, ChainMessagesAndAudienceHashMatch) {
    const auto alice = test::alice();
    const auto bob = test::bob();
    const auto seed = alice.devices[0].signing_seed;
    std::vector<BroadcastAudienceDevice> audience;
    for (const auto& d : bob.devices)
        audience.push_back({bob.record.xid, d.device_id, test::x25519_pub(d.agreement_secret)});
    // Extra entries with a single-character device id, an empty device id and a non-ASCII one
    // cover edge cases of the audience encoding on both sides.
    audience.push_back({Key32{0xff}, "z", Key32{1}});
    audience.push_back({Key32{0xff}, "", Key32{2}});
    audience.push_back({Key32{0x01}, "ünïcode-device", Key32{3}});

    const Key32 channel = test::seed32("ref/channel");
    const Key32 chain = test::seed32("ref/chain");
    auto state = BroadcastSenderKeyState::from_parts(
        channel, alice.record.xid, "alice-laptop", 0x0102030405060708ull,
        broadcast_audience_hash(audience), 0, chain, {});
    json in = {{"chain", json::array()}, {"message", json::array()}, {"audience", json::array()}};
    // "72623859790382856" is 0x0102030405060708 in decimal. It is sent as a string because a
    // JavaScript number cannot hold every 64-bit integer exactly; the sequence numbers are sent as
    // strings for the same reason.
    in["chain"].push_back({{"chain", hex(chain)},
                           {"channel", hex(channel)},
                           {"xid", hex(alice.record.xid)},
                           {"device", "alice-laptop"},
                           {"generation", "72623859790382856"},
                           {"count", 6}});
    json list = json::array();
    for (const auto& d : audience)
        list.push_back(
            {{"xid", hex(d.xid)}, {"device", d.device_id}, {"key", hex(d.agreement_public_key)}});
    in["audience"].push_back(list);
    in["audience"].push_back(json::array());

    std::vector<std::string> message_keys, chain_keys, plaintexts;
    auto walk = state.clone();
    for (std::uint64_t n = 0; n < 6; ++n) {
        // The message key for n is taken from the chain key before encryption advances walk, while
        // chain_keys records the chain key after each step; the oracle reports both lists in the
        // same order.
        message_keys.push_back(
            hex(derive_message_key_material(walk, n, walk.chain_key.span())->span()));
        const std::string text = "broadcast " + std::to_string(n);
        auto record = encrypt_broadcast_message(walk, test::text_bytes(text), seed, 1000 + n, 2000);
        ASSERT_TRUE(record);
        chain_keys.push_back(hex(walk.chain_key.span()));
        // The oracle decrypts with the message key and uses the encoded metadata as associated
        // data, so a mismatch in either shows up as a wrong plaintext.
        in["message"].push_back({{"key", message_keys.back()},
                                 {"channel", hex(channel)},
                                 {"generation", "72623859790382856"},
                                 {"seq", std::to_string(n)},
                                 {"aad", hex(encode_message_metadata(*record))},
                                 {"ciphertext", hex(record->ciphertext)}});
        plaintexts.push_back(hex(test::text_bytes(text)));
    }
    const json out = velmora_test::oracle("chat_broadcast", in);
    for (std::size_t n = 0; n < 6; ++n) {
        EXPECT_EQ(out["chain"][0]["message_keys"][n], message_keys[n]) << n;
        EXPECT_EQ(out["chain"][0]["chain_keys"][n], chain_keys[n]) << n;
        EXPECT_EQ(out["message"][n], plaintexts[n]) << n;
    }
    EXPECT_EQ(out["audience"][0], hex(broadcast_audience_hash(audience)));
    // The empty audience is hashed too and must agree with the reference.
    EXPECT_EQ(out["audience"][1], hex(broadcast_audience_hash({})));
}

}  // namespace
}  // namespace velmora_crypto
