// Publish-and-echo of third-generation records against the statement-store stand-in: the
// statement each publication signs, the lines it prints, and which echoes a node may return:
// the sender's own statement with the published record is taken (extra topics allowed);
// re-signed, altered or misaddressed ones are passed over until the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon/statement_submit.hpp"
#include "quillon_test/chat_peers.hpp"
#include "quillon_test/stderr_capture.hpp"
#include "velmora_crypto/v3/broadcast_engine.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace quillon_test;
using namespace std::chrono_literals;
namespace ss = velmora_encoding::statement_store;
namespace identity = velmora_crypto::v3::identity;
using quillon::ChatV3Peer;
using velmora_test::ScopedEnv;
using velmora_test::StandIn;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kTimedOut = "timed out waiting for matching v2 statement";

ChatV3Peer v3_peer(const std::string& phrase, const std::string& username,
                   const velmora_secret::SecretArray<32>& seed,
                   std::vector<quillon::ChatV3DeviceFixture> devices) {
    auto p = ChatV3Peer::from_material(chat_material(phrase, username), seed, std::move(devices));
    EXPECT_TRUE(p) << p.error().message();
    return std::move(*p);
}

Bytes bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

class ChatV3Publish : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<quillon::ChatV3DeviceFixture> a, b;
        a.push_back(quillon::alice_phone_fixture());
        b.push_back(quillon::bob_phone_fixture());
        b.push_back(quillon::bob_tablet_fixture());
        alice_ = new ChatV3Peer(
            v3_peer(kAlicePhrase, "alice.0001", quillon::alice_identity_seed(), std::move(a)));
        bob_ = new ChatV3Peer(
            v3_peer(kBobPhrase, "bob.0002", quillon::bob_identity_seed(), std::move(b)));
    }
    static void TearDownTestSuite() {
        delete alice_;
        delete bob_;
    }

    static identity::ChatIdentityRecord signed_record(const ChatV3Peer& p) {
        return identity::sign_identity_record(p.identity, p.identity_seed.span());
    }

    // Alice's first message to Bob's first device.
    static quillon::ChatV3PreparedDmMessage alice_message() {
        const auto now = quillon::now_unix_seconds();
        velmora_crypto::v3::engine::ChatV3DmEngine engine(*alice_->local_device("alice-phone-1"));
        EXPECT_TRUE(engine.start_dm_to_all_devices(signed_record(*bob_), now, now + 86400));
        auto messages =
            engine.encrypt_dm_fanout(bob_->identity.xid, bytes_of("hi bob"), now, now + 86400);
        EXPECT_TRUE(messages);
        return (*messages)[0];
    }

    std::size_t stored() {
        auto count = node.command("count");  // "count <stored> <subscriptions>"
        return std::stoul(count.substr(6, count.find(' ', 6) - 6));
    }
    // Once the node stored `n` statements, pushes each entry (hex) in its own notification.
    std::thread push_after(std::size_t n, std::vector<std::function<std::string()>> entries) {
        return std::thread([this, n, entries = std::move(entries)] {
            for (int i = 0; i < 200 && stored() < n; ++i)
                std::this_thread::sleep_for(25ms);
            for (const auto& e : entries)
                node.command("push " + e());
        });
    }
    std::string last() { return node.command("last").substr(5); }
    // A statement signed by the peer's account with the given topics and data.
    static std::string signed_by(const ChatV3Peer& p, std::vector<std::string> topics,
                                 const Bytes& data) {
        std::vector<ss::Topic> list;
        for (const auto& t : topics)
            list.push_back(ss::string_to_topic(t));
        auto s = ss::encode_statement_with_dialect(
            false, quillon::now_unix_seconds(), std::nullopt, std::nullopt, 0, list, data,
            p.keypair.public_key(), quillon::signing_callback(p.keypair));
        return velmora_text::hex_prefixed(*s);
    }

    StandIn node{"statement-store/node.mjs"};
    ScopedEnv endpoints{"COBREL_STATEMENT_STORE_WS_ENDPOINTS", node.url()};
    ScopedEnv dialect{"COBREL_STATEMENT_STORE_DIALECT", "expiry"};
    static inline ChatV3Peer* alice_ = nullptr;
    static inline ChatV3Peer* bob_ = nullptr;
};

// The published statement in both dialects: one topic, no channel or key, priority 0 (or the
// expiry an hour ahead), signed by the account; the wait prints its two lines and no marker.
TEST_F(ChatV3Publish, PayloadStatementInBothDialects) {
    int sub = 0;
    for (const std::string name : {"priority", "expiry"}) {
        SCOPED_TRACE(name);
        node.command("dialect " + name);
        ScopedEnv env("COBREL_STATEMENT_STORE_DIALECT", name);
        const auto payload = bytes_of("payload in " + name);
        const auto before = quillon::now_unix_seconds();
        StderrCapture err;
        auto echo = quillon::publish_and_wait_v3_payload(*alice_, "chat/v3/test", payload);
        auto text = err.text();
        const auto after = quillon::now_unix_seconds();
        ASSERT_TRUE(echo) << echo.error().message();
        EXPECT_EQ(*echo, payload);
        EXPECT_EQ(text, "SUBSCRIBE_CONNECTED=" + node.url() + "\nSUBSCRIBE_READY id=sub-" +
                            std::to_string(++sub) + "\n");

        auto raw = velmora_text::hex_decode(last());
        ASSERT_TRUE(raw);
        auto s = ss::decode_statement_with_dialect(*raw, name == "priority");
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->topics, std::vector{ss::string_to_topic("chat/v3/test")});
        EXPECT_EQ(s->data, payload);
        EXPECT_EQ(s->signer, alice_->account_id);
        EXPECT_FALSE(s->channel);
        EXPECT_FALSE(s->decryption_key);
        // Count, sr25519 proof (99 bytes), then field 2.
        ASSERT_EQ((*raw)[99], 2);
        std::uint64_t field2 = 0;
        const std::size_t width = name == "priority" ? 4 : 8;
        for (std::size_t i = 0; i < width; ++i)
            field2 |= std::uint64_t((*raw)[100 + i]) << (8 * i);
        if (name == "priority") {
            EXPECT_EQ(field2, 0u);
        } else {
            EXPECT_EQ(field2 & 0xFFFFFFFFu, 0u);
            EXPECT_GE(field2 >> 32, before + 3600);
            EXPECT_LE(field2 >> 32, after + 3600);
        }
        // The same payload again: a new statement (fresh signature), the same echo.
        auto again = quillon::publish_and_wait_v3_payload(*alice_, "chat/v3/test", payload);
        ++sub;
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, *echo);
    }
    EXPECT_EQ(stored(), 4u);
}

TEST_F(ChatV3Publish, IdentityLineComesAfterTheEcho) {
    StderrCapture err;
    auto record = quillon::publish_and_wait_v3_identity(*bob_, "bob");
    auto text = err.text();
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(*record, signed_record(*bob_));
    EXPECT_TRUE(record->self_signature);
    EXPECT_EQ(text, "SUBSCRIBE_CONNECTED=" + node.url() + "\nSUBSCRIBE_READY id=sub-1\n" +
                        "CHAT_V3_bob_IDENTITY_TOPIC=chat/v3/identity/" +
                        velmora_text::hex(bob_->account_id) + "\n");

    // A node that never echoes: no identity line.
    node.command("tamper withhold");
    StderrCapture err2;
    record = quillon::publish_and_wait_v3_identity(*bob_, "bob", 1);
    text = err2.text();
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), kTimedOut);
    EXPECT_EQ(text.find("IDENTITY_TOPIC"), std::string::npos) << text;

    // The node answers with Bob's earlier record (his account, his topic, still valid) in place
    // of the one just published: only the record just published is taken.
    std::vector<quillon::ChatV3DeviceFixture> devices;
    devices.push_back(quillon::bob_phone_fixture());
    devices.push_back(quillon::bob_tablet_fixture());
    auto other = ChatV3Peer::from_material(chat_material(kBobPhrase, "bob.0002"),
                                           quillon::bob_identity_seed(), std::move(devices),
                                           std::chrono::system_clock::now() - 1h);
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_NE(other->identity, bob_->identity);
    node.command("tamper replay");
    record = quillon::publish_and_wait_v3_identity(*other, "bob", 2);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), kTimedOut);
}

TEST_F(ChatV3Publish, BroadcastRecordsEchoed) {
    const auto now = quillon::now_unix_seconds();
    velmora_crypto::v3::engine::ChatV3BroadcastEngine engine(
        *alice_->local_device("alice-phone-1"));
    std::array<std::uint8_t, 32> channel{}, chain{};
    channel.fill(0xc1);
    chain.fill(0xc2);
    const auto audience =
        velmora_crypto::v3::engine::audience_for_all_devices(signed_record(*bob_));
    auto distribution = engine.start_broadcast_generation(channel, 0, chain, audience, now);
    ASSERT_TRUE(distribution) << distribution.error().message();
    auto message =
        engine.encrypt_broadcast(distribution->state_key, bytes_of("to all"), now, now + 86400);
    ASSERT_TRUE(message);
    auto echo = quillon::publish_and_wait_v3_broadcast_distribution(*alice_, *distribution,
                                                                    alice_->identity.xid);
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, distribution->payload);
    echo = quillon::publish_and_wait_v3_broadcast_message(*alice_, *message, alice_->identity.xid);
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, message->payload);
    // Published twice, the same data comes back.
    auto twice =
        quillon::publish_and_wait_v3_broadcast_message(*alice_, *message, alice_->identity.xid);
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, *echo);

    // A message whose topic is not its channel's is refused before anything is sent.
    auto moved = *message;
    moved.topic = velmora_crypto::v3::engine::broadcast_distribution_topic(channel, 0);
    auto r = quillon::publish_and_wait_v3_broadcast_message(*alice_, moved, alice_->identity.xid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "engine broadcast topic does not match channel id");
    // A distribution echoed under another sender XID is not Alice's.
    r = quillon::publish_and_wait_v3_broadcast_distribution(*alice_, *distribution,
                                                            bob_->identity.xid, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kTimedOut);
    EXPECT_EQ(stored(), 4u);
}

// Echoes that are not the sender's statement with the published record are passed over; the
// wait goes on to the genuine echo when one follows, and times out otherwise.
TEST_F(ChatV3Publish, OnlyTheSendersOwnRecordIsTaken) {
    const auto message = alice_message();
    auto flipped = message.payload;
    flipped.back() ^= 1;
    auto publish = [&](std::uint64_t seconds, const std::array<std::uint8_t, 32>& sender,
                       const std::array<std::uint8_t, 32>& recipient) {
        return quillon::publish_and_wait_v3_message(*alice_, message, sender, recipient, seconds);
    };
    const auto& a = alice_->identity.xid;
    const auto& b = bob_->identity.xid;

    // Signed by Alice but with one byte of the record changed, or data that is no record:
    // skipped without a decoding failure, and the genuine echo after them is taken.
    node.command("tamper withhold");
    auto pusher = push_after(1, {[&] { return signed_by(*alice_, {message.topic}, flipped); },
                                 [&] {
                                     return signed_by(*alice_, {message.topic}, {0xff, 0x00});
                                 },
                                 [&] { return last(); }});
    auto echo = publish(20, a, b);
    pusher.join();
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, message.payload);

    // Carried under an extra topic, before the record's own: taken.
    node.command("tamper withhold");
    pusher =
        push_after(2, {[&] {
                       return signed_by(*alice_, {"elsewhere", message.topic}, message.payload);
                   }});
    echo = publish(20, a, b);
    pusher.join();
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(*echo, message.payload);

    // The record signed by Alice but carried on another topic only: passed over.
    node.command("tamper withhold");
    pusher = push_after(3, {[&] { return signed_by(*alice_, {"elsewhere"}, message.payload); }});
    echo = publish(3, a, b);
    pusher.join();
    ASSERT_FALSE(echo);
    EXPECT_EQ(echo.error().message(), kTimedOut);

    // Each of these only times out (short deadlines).
    struct Case {
        std::string name;
        std::string tamper;  // stand-in tamper for the publication, or none
        std::array<std::uint8_t, 32> sender, recipient;
    };
    const Case cases[] = {
        {"re-signed by another account", "resign", a, b},
        {"data byte flipped by the node", "flip", a, b},
        {"record from another sender XID", "", b, b},
        {"record for another recipient XID", "", a, a},
    };
    for (const auto& c : cases) {
        if (!c.tamper.empty()) node.command("tamper " + c.tamper);
        auto r = publish(1, c.sender, c.recipient);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), kTimedOut) << c.name;
    }
}

// Checks that fail before any connection: nothing reaches the node, nothing is printed.
TEST_F(ChatV3Publish, RefusedBeforeSending) {
    auto message = alice_message();
    message.topic = "chat/v3/dm/" + std::string(64, '0');
    StderrCapture err;
    auto r = quillon::publish_and_wait_v3_message(*alice_, message, alice_->identity.xid,
                                                  bob_->identity.xid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "engine message topic does not match room id");
    r = quillon::publish_and_wait_v3_payload(*alice_, "t", Bytes(65537, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "statement data too large (65537 bytes, max 65536)");
    EXPECT_TRUE(quillon::publish_and_wait_v3_payload(*alice_, "t", Bytes(65536, 1)));
    EXPECT_EQ(err.text(), "SUBSCRIBE_CONNECTED=" + node.url() + "\nSUBSCRIBE_READY id=sub-1\n");

    // A record that fails its own checks fails with the chat error's text.
    std::vector<quillon::ChatV3DeviceFixture> devices;
    devices.push_back(quillon::alice_phone_fixture());
    auto broken =
        v3_peer(kAlicePhrase, "alice.0001", quillon::alice_identity_seed(), std::move(devices));
    broken.identity.devices[0].signed_prekey.signature[0] ^= 1;
    auto expected = identity::prepare_identity_publish(signed_record(broken), broken.account_id);
    ASSERT_FALSE(expected);
    StderrCapture err2;
    auto record = quillon::publish_and_wait_v3_identity(broken, "alice");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), expected.error().message());
    EXPECT_EQ(err2.text(), "");
    EXPECT_EQ(stored(), 1u);
}

}  // namespace
