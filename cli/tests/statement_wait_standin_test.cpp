/*
 * Tests statement submission, subscription and waiting against StandIn nodes, which each test
 * steers with text commands such as "fault … on", "push …" and "count". Helpers build signed
 * statements from keypairs whose secret is one repeated byte, and can corrupt a statement after
 * signing. Other helpers build matchers on signer, topic and data. The WaitTest fixture starts one
 * node and points the endpoint and dialect environment variables at it, so every quillon call in
 * those tests reaches only that node. Several tests capture stderr to check which marker lines are
 * printed around subscribe, submit and receive, and in what order.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "../../packages/cobrel-chain/tests/signer_cases.hpp"
#include "quillon/statement_submit.hpp"
#include "quillon/statement_wait.hpp"
#include "quillon_test/stderr_capture.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_wallet/derive.hpp"

namespace {

using namespace std::chrono_literals;
using velmora_test::StandIn;
namespace enc = velmora_encoding::statement_store;
using Clock = std::chrono::steady_clock;

using velmora_test::ScopedEnv;

using quillon_test::StderrCapture;

// All 32 bytes of the mini secret are b, so each distinct b gives a distinct keypair that is the
// same on every run.
velmora_sr25519::Keypair keypair(std::uint8_t b) {
    std::array<std::uint8_t, 32> mini;
    mini.fill(b);
    return velmora_sr25519::Keypair::from_mini_secret(mini);
}

// Encodes a statement with exactly one topic and the given data, signed by kp. The other encoding
// arguments are fixed, so equal inputs always give equal bytes.
std::vector<std::uint8_t> statement(const velmora_sr25519::Keypair& kp, const enc::Topic& topic,
                                    std::string_view data, bool corrupt = false) {
    const enc::Topic topics[1] = {topic};
    auto bytes = enc::encode_statement_with_dialect(
        false, 1700000000, std::nullopt, std::nullopt, 0, topics,
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), kp.public_key(),
        quillon::signing_callback(kp));
    // Flips the lowest bit of the final byte after signing, so the bytes no longer match the
    // signature that was made over them.
    if (corrupt) bytes->back() ^= 1;
    return *bytes;
}

// The lines of `text` without the "still waiting" lines a slow node may cause.
std::string without_waiting(const std::string& text) {
    // Walks the text one line at a time and keeps each line's newline. A final line without a
    // newline runs to the end of the text. For example, "A\nSUBSCRIBE_WAITING x\nB" becomes
    // "A\nB".
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        auto line = text.substr(pos, end - pos);
        if (!line.starts_with("SUBSCRIBE_WAITING ")) out += line;
        pos = end;
    }
    return out;
}

// Prefixed hex is the form used both in the node's push commands and inside the notification JSON
// below.
std::string hex(const std::vector<std::uint8_t>& b) {
    return velmora_text::hex_prefixed(b);
}

// A second-generation style matcher: expected signer, exactly one topic, expected data.
quillon::StatementMatcher expect(const velmora_sr25519::Keypair& signer, enc::Topic topic,
                                 std::string data) {
    // The key, topic and data are captured by value, so the matcher stays valid after signer and
    // the arguments are gone.
    auto pub = signer.public_key();
    return [pub, topic, data](const enc::Statement& s) {
        return s.signer == pub && s.topics.size() == 1 && s.topics[0] == topic &&
               std::string(s.data.begin(), s.data.end()) == data;
    };
}

// Only a result of "ok", or a result object whose status is exactly "new" or "knownExpired",
// counts as success. These all fail: a bare "new", another spelling or type of status, an empty
// object, any "error" key (even null), a non-object reply, or invalid JSON.
TEST(StatementSubmitVerdict, OnlyAcceptancesSucceed) {
    struct Case {
        const char* reply;
        bool ok;
    };
    const Case cases[] = {
        {R"({"result":"ok"})", true},
        {R"({"result":{"status":"knownExpired"}})", true},
        {R"({"result":{"status":"new"}})", true},
        {R"({"result":"new"})", false},
        {R"({"result":{"status":"Known"}})", false},
        {R"({"result":{"status":1}})", false},
        {R"({"result":{}})", false},
        {R"({"error":null,"result":"ok"})", false},
        {R"("ok")", false},
        {R"(not json)", false},
        {R"({"id":1})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillon::statement_submit_succeeded(c.reply), c.ok) << c.reply;
}

// The material is accepted when it derives the requested public key, whether that key is the root
// keypair's or the derived wallet keypair's. Otherwise the error names all three keys as
// unprefixed hex after "0x". An unparsable mnemonic also fails.
TEST(WalletKeypair, RootFirstThenWalletElseAllThreeNamed) {
    const std::string words =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    auto mnemonic = velmora_bip39::Mnemonic::parse(words);
    ASSERT_TRUE(mnemonic);
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*mnemonic);
    auto wallet = velmora_wallet::derive::wallet_keypair(root);
    auto r = quillon::wallet_keypair_from_material(words, root.public_key());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->public_key(), root.public_key());
    r = quillon::wallet_keypair_from_material(words, wallet.public_key());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->public_key(), wallet.public_key());
    // This key equals neither derived key, so the mismatch path is taken.
    std::array<std::uint8_t, 32> other{};
    other[0] = 0xab;
    r = quillon::wallet_keypair_from_material(words, other);
    ASSERT_FALSE(r);
    auto plain = [](std::span<const std::uint8_t> b) { return velmora_text::hex(b); };
    EXPECT_EQ(r.error().message(), "derived signer pubkey mismatch: root=0x" +
                                       plain(root.public_key()) + " wallet=0x" +
                                       plain(wallet.public_key()) + " material=0x" + plain(other));
    EXPECT_FALSE(quillon::wallet_keypair_from_material("not a mnemonic", other));
}

TEST(StatementSubmitRaw, EndpointsAndFailures) {
    StandIn first("statement-store/node.mjs");
    StandIn second("statement-store/node.mjs");
    ScopedEnv env("COBREL_STATEMENT_STORE_WS_ENDPOINTS", first.url() + "," + second.url());
    auto kp = keypair(1);
    auto s = statement(kp, enc::string_to_topic("t"), "x");

    // With the first node refusing connections, the submission falls through to the second
    // endpoint and still succeeds.
    first.command("fault refuse on");
    auto reply = quillon::rpc_submit_raw(s);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_TRUE(quillon::statement_submit_succeeded(*reply)) << *reply;

    // A JSON-RPC error from the first is its answer: returned, the second never contacted.
    first.command("fault refuse off");
    first.command("fault error on");
    auto s2 = statement(kp, enc::string_to_topic("t"), "y");
    reply = quillon::rpc_submit_raw(s2);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("\"error\""), std::string::npos);
    // The second node reports the same count as after the earlier fall-through, so the error reply
    // ended the attempt at the first node.
    EXPECT_EQ(second.command("count"), "count 1 0");
    // submit_encoded_statement turns a reply that statement_submit_succeeded rejects into an error
    // that quotes the whole reply.
    auto refused = quillon::submit_encoded_statement(s2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "statement_submit did not succeed: " + *reply);
    first.command("fault error off");

    // One row per endpoint failure: the message names the last endpoint and its step.
    struct Case {
        std::string fault;
        std::string failure;
    };
    // Each fault is switched on at both nodes so every endpoint fails. The message then begins
    // with the last endpoint's URL and the step where it failed. For "refuse", that step is the
    // connect, which names the URL a second time.
    const Case cases[] = {
        {"refuse", "connect " + second.url()},
        {"badutf8", "binary response is not UTF-8"},
        {"close", "websocket closed before response: "},
        {"oversized", "WS response too large: 16777217 bytes (limit 16777216)"},
        {"silent", "read statement_submit response"},
    };
    for (const auto& c : cases) {
        first.command("fault " + c.fault + " on");
        second.command("fault " + c.fault + " on");
        auto r = quillon::rpc_submit_raw(s2);
        ASSERT_FALSE(r) << c.fault;
        EXPECT_TRUE(r.error().message().starts_with(
            "all statement-store endpoints failed: " + second.url() + ": " + c.failure))
            << c.fault << ": " << r.error().message();
        first.command("fault " + c.fault + " off");
        second.command("fault " + c.fault + " off");
    }
    // Valid UTF-8 in a binary frame is a reply like any other.
    first.command("fault binary on");
    reply = quillon::rpc_submit_raw(statement(kp, enc::string_to_topic("t"), "z"));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(quillon::statement_submit_succeeded(*reply));
}

// The subscription's connection: the first endpoint that connects, its reads waking every 5 s;
// when none connects, the last endpoint and its own network failure.
TEST(StatementSubscriptionConnect, FirstEndpointThatConnects) {
    StandIn node("statement-store/node.mjs");
    // A loopback port that the test expects to refuse connections, which forces the move to the
    // next endpoint.
    const std::string refused = "ws://127.0.0.1:1";
    {
        ScopedEnv env("COBREL_STATEMENT_STORE_WS_ENDPOINTS", refused + "," + node.url());
        auto sub = quillon::connect_statement_subscription();
        ASSERT_TRUE(sub) << sub.error().message();
        EXPECT_EQ(sub->endpoint, node.url());
        const auto start = Clock::now();
        auto msg = sub->connection.read();  // nothing subscribed: the node stays silent
        const auto waited = Clock::now() - start;
        ASSERT_FALSE(msg);
        EXPECT_EQ(msg.error().kind, velmora_net::NetError::Kind::Timeout);
        // The read gives up with a timeout after about 5 s. The bounds leave room for scheduler
        // delay.
        EXPECT_GE(waited, 4500ms);
        EXPECT_LT(waited, 8s);
    }
    // Neither entry connects. The error reports only the last endpoint, with exactly the message
    // WebSocket::connect gives for it.
    ScopedEnv env("COBREL_STATEMENT_STORE_WS_ENDPOINTS", "127.0.0.1:9944," + refused);
    auto sub = quillon::connect_statement_subscription();
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().message(),
              "all statement-store subscription endpoints failed: " + refused + ": " +
                  velmora_net::WebSocket::connect(refused).error().message());
}

TEST(StatementNotification, StatementsFromTheFirstArrayOnly) {
    // The notifications are parsed under the "expiry" dialect, the same setting WaitTest uses.
    ScopedEnv dialect("COBREL_STATEMENT_STORE_DIALECT", "expiry");
    auto kp = keypair(2);
    auto good = hex(statement(kp, enc::string_to_topic("n"), "v"));
    auto forged = hex(statement(kp, enc::string_to_topic("n"), "v", true));
    struct Case {
        std::string json;
        std::size_t count;
    };
    // Only the first statements array found is read, under data, then newStatements, then the
    // result itself. Non-string or undecodable entries and forged signatures are dropped. An empty
    // first array wins over a later full one. A non-array value is skipped in favour of the next
    // place. No array at all gives zero statements without an error.
    const Case cases[] = {
        {R"({"params":{"result":{"data":{"statements":[1,"0x123",")" + good + R"("]}}}})", 1},
        {R"({"params":{"result":{"data":{"statements":[]},"statements":[")" + good + R"("]}}})", 0},
        {R"({"params":{"result":{"data":{"statements":5},"newStatements":{"statements":[")" + good +
             R"("]}}}})",
         1},
        {R"({"params":{"result":{"statements":[")" + good + R"(",")" + forged + R"("]}}})", 1},
        {R"({"params":{"result":{}}})", 0},
    };
    for (const auto& c : cases) {
        auto r = quillon::statements_from_notification(c.json);
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(r->size(), c.count) << c.json;
    }
    // Malformed JSON is the only case here that returns an error.
    EXPECT_FALSE(quillon::statements_from_notification("{nope"));
}

// Members start in declaration order, so the node exists before its url() fills the endpoint
// variable. Each test gets its own node.
class WaitTest : public ::testing::Test {
  protected:
    StandIn node{"statement-store/node.mjs"};
    ScopedEnv endpoints{"COBREL_STATEMENT_STORE_WS_ENDPOINTS", node.url()};
    ScopedEnv dialect{"COBREL_STATEMENT_STORE_DIALECT", "expiry"};
};

TEST_F(WaitTest, EchoOfTheSubmittedStatement) {
    auto alice = keypair(3);
    auto topic = enc::string_to_topic("chat-v2");
    StderrCapture err;
    // The given marker is printed once the submission succeeds. The text check pins it after
    // SUBSCRIBE_READY and confirms that nothing else is printed.
    auto found = quillon::subscribe_submit_and_wait_statement(statement(alice, topic, "hello"),
                                                              "CHAT_V2_REQUEST_SUBMIT=ok",
                                                              expect(alice, topic, "hello"));
    auto text = err.text();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(std::string(found->data.begin(), found->data.end()), "hello");
    EXPECT_EQ(text, "SUBSCRIBE_CONNECTED=" + node.url() +
                        "\nSUBSCRIBE_READY id=sub-1\nCHAT_V2_REQUEST_SUBMIT=ok\n");
    // The wait unsubscribed and closed: the node holds no subscription any more.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(node.command("count"), "count 1 0");
}

TEST_F(WaitTest, RejectedStatementsAreSkipped) {
    auto bob = keypair(4);
    auto mallory = keypair(5);
    auto topic = enc::string_to_topic("reply");
    // Pushing after 1.5 s lets the wait subscribe first. Mallory's statement fails the matcher,
    // and the corrupted one is dropped before matching, so only the third can be returned.
    std::thread pusher([&] {
        std::this_thread::sleep_for(1500ms);
        node.command("push " + hex(statement(mallory, topic, "answer")));    // wrong signer
        node.command("push " + hex(statement(bob, topic, "answer", true)));  // bad signature
        node.command("push " + hex(statement(bob, topic, "answer")));
    });
    auto found = quillon::wait_for_matching_statement(20, [&](const enc::Statement& s) {
        return s.signer == bob.public_key() && s.topics == std::vector{topic};
    });
    pusher.join();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(std::string(found->data.begin(), found->data.end()), "answer");
}

TEST_F(WaitTest, DeadlinesAndFailures) {
    auto never = [](const enc::Statement&) { return false; };
    // A zero deadline times out at once with the same message as a longer one.
    auto r = quillon::wait_for_matching_statement(0, never);
    EXPECT_EQ(r.error().message(), "timed out waiting for matching statement");
    auto start = Clock::now();
    r = quillon::wait_for_matching_statement(2, never);
    EXPECT_EQ(r.error().message(), "timed out waiting for matching statement");
    // With a deadline of 2, the wait returns well within 8 s.
    EXPECT_LT(Clock::now() - start, 8s);

    // A refused submission: its failure, and no marker line.
    auto kp = keypair(6);
    StderrCapture err;
    // The corrupted statement is refused at submit. The wait returns that failure, and the marker
    // is never printed.
    r = quillon::subscribe_submit_and_wait_statement(
        statement(kp, enc::string_to_topic("x"), "x", true), "MARK=ok", never);
    auto text = err.text();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("statement_submit did not succeed: "))
        << r.error().message();
    EXPECT_EQ(text.find("MARK=ok"), std::string::npos);

    struct Case {
        std::string fault;
        std::string message;
    };
    // Each row gives the fault command and the prefix expected in the error message. The "reply"
    // fault carries a JSON payload after its name.
    const Case cases[] = {
        {"error",
         "statement subscription RPC error: {\"code\":-32000,\"message\":\"stand-in fault\"}"},
        {"binary", "unexpected subscription response: Binary("},
        {"reply {\"id\":1,\"result\":7}", "missing subscription id"},
        {"silent", "read statement subscription response"},
    };
    for (const auto& c : cases) {
        node.command("fault " + c.fault);
        r = quillon::wait_for_matching_statement(5, never);
        ASSERT_FALSE(r) << c.fault;
        EXPECT_TRUE(r.error().message().starts_with(c.message))
            << c.fault << ": " << r.error().message();
        // Cutting at the first space turns "reply {…}" into "reply". For names without a space,
        // find returns npos and substr keeps the whole name.
        node.command("fault " + c.fault.substr(0, c.fault.find(' ')) + " off");
    }
}

TEST_F(WaitTest, FirstGenerationChannelWait) {
    auto peer = keypair(7);
    std::string channel = "room-1";
    std::vector<std::uint8_t> data = {'h', 'i'};
    StderrCapture err;
    // The "{}" in the marker format is replaced by the channel. The predicate sees raw data, and
    // SUBSCRIBE_RECEIVE is printed once it matches.
    auto got = quillon::subscribe_submit_and_wait(
        channel, peer, data, "REQUEST_SUBMIT=ok channel={}",
        [](std::span<const std::uint8_t> d) { return d.size() == 2; });
    // Waiting lines that a slow node may add are removed so the exact comparison stays stable.
    auto text = without_waiting(err.text());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, data);
    EXPECT_EQ(text, "SUBSCRIBE_CONNECTED=" + node.url() +
                        "\nSUBSCRIBE_READY channel=room-1 id=sub-1\n" +
                        "REQUEST_SUBMIT=ok channel=room-1\nSUBSCRIBE_RECEIVE=ok channel=room-1\n");

    // A channel text cannot forge a marker line of its own.
    StderrCapture err2;
    // A newline inside the channel is printed as a backslash and "n", so the marker stays on one
    // line and no separate FORGED line appears.
    got = quillon::subscribe_submit_and_wait("x\nFORGED=ok", peer, data,
                                             "REQUEST_SUBMIT=ok channel={}",
                                             [](std::span<const std::uint8_t>) { return true; });
    ASSERT_TRUE(got) << got.error().message();
    auto text2 = err2.text();
    EXPECT_EQ(text2.find("\nFORGED=ok"), std::string::npos) << text2;
    EXPECT_NE(text2.find("REQUEST_SUBMIT=ok channel=x\\nFORGED=ok\n"), std::string::npos) << text2;
}

// Every proof kind and pair (see signer_cases.hpp), pushed in one notification: the wait offers a
// statement with a signer only when that signer's signature verified, so a matcher that wants
// the claimed account accepts the genuine statements alone.
TEST_F(WaitTest, SignerOnlyWhenItsSignatureVerified) {
    // The matcher records every statement offered. It adds a name to accepted only when the signer
    // equals that case's claimed signer, and it always returns false, so the wait sees the whole
    // notification and then times out.
    const auto cases = signer_cases::all(enc::string_to_topic("who"), false);
    std::string push = "push";
    for (const auto& c : cases)
        push += " " + hex(c.statement);
    std::thread pusher([&] {
        // Pushed once the wait has subscribed (the node counts its subscriptions).
        for (int i = 0; i < 100 && !node.command("count").ends_with(" 1"); ++i)
            std::this_thread::sleep_for(50ms);
        // All cases go out in a single push, so they arrive in one notification.
        node.command(push);
    });
    std::vector<enc::Statement> offered;
    std::vector<std::string> accepted;
    auto found = quillon::wait_for_matching_statement(3, [&](const enc::Statement& s) {
        offered.push_back(s);
        const std::string name(s.data.begin(), s.data.end());
        for (const auto& c : cases) {
            if (c.name == name && s.signer == c.claimed) accepted.push_back(name);
        }
        return false;  // see every statement of the notification
    });
    pusher.join();
    ASSERT_FALSE(found);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(offered.begin(), offered.end(), [&](const enc::Statement& s) {
            return std::string(s.data.begin(), s.data.end()) == c.name;
        });
        // A case is offered exactly when its delivered flag says so, and an offered case carries
        // the signer the case expects.
        ASSERT_EQ(it != offered.end(), c.delivered);
        if (!c.delivered) continue;
        EXPECT_EQ(it->signer, c.signer);
    }
    // Of all the cases, only the two good ones were offered with their claimed signer.
    EXPECT_EQ(accepted, (std::vector<std::string>{"sr25519 good", "ed25519 good"}));
}

// One subscription across several waits: the statements after the accepted one in its
// notification are offered to the next wait, in order; those a wait passed over are not kept, so
// the waiter never holds more than the rest of one notification.
TEST_F(WaitTest, WaiterKeepsTheRestOfANotificationForTheNextWait) {
    auto bob = keypair(8);
    auto topic = enc::string_to_topic("several");
    StderrCapture err;
    // open subscribes once, and the later next calls reuse that subscription. Each next call takes
    // a deadline, a matcher and the message to use if it times out.
    auto waiter = quillon::StatementWaiter::open();
    ASSERT_TRUE(waiter) << waiter.error().message();
    node.command("push " + hex(statement(bob, topic, "a")) + " " + hex(statement(bob, topic, "b")) +
                 " " + hex(statement(bob, topic, "c")) + " " + hex(statement(bob, topic, "d")));
    auto data_is = [&](std::set<std::string> wanted) {
        // wanted is moved into each matcher. bob is captured by reference and outlives every wait.
        return [&bob, wanted = std::move(wanted)](const enc::Statement& s) {
            return s.signer == bob.public_key() &&
                   wanted.contains(std::string(s.data.begin(), s.data.end()));
        };
    };
    auto text = [](const quillon::Result<enc::Statement>& r) {
        return r ? std::string(r->data.begin(), r->data.end()) : r.error().message();
    };
    // Pushed a, b, c, d: a is passed over and dropped, b is returned, and c and d are kept.
    EXPECT_EQ(text(waiter->next(5, data_is({"b"}), "no b")), "b");
    // c is passed over and discarded, and d, the last kept statement, is returned.
    EXPECT_EQ(text(waiter->next(5, data_is({"a", "d"}), "no a or d")), "d");
    // Both a and c were passed over earlier and not kept, so this wait times out with its own
    // message.
    EXPECT_EQ(text(waiter->next(1, data_is({"a", "c"}), "passed over")), "passed over");
    waiter->close();
}

// A node answering the subscription or notifying with 2 MB of nested arrays: an error.
TEST_F(WaitTest, DeeplyNestedJsonIsAnError) {
    auto never = [](const enc::Statement&) { return false; };
    // With this fault, the subscription reply itself is deeply nested, so the wait fails before
    // any notification arrives.
    node.command("fault deep on");
    auto r = quillon::wait_for_matching_statement(5, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "JSON nested deeper than 64 levels");
    node.command("fault deep off");
    std::thread pusher([&] {
        for (int i = 0; i < 100 && !node.command("count").ends_with(" 1"); ++i)
            std::this_thread::sleep_for(50ms);
        // After subscribing, a deeply nested notification fails the wait with the same depth
        // error, rather than being skipped.
        node.command("pushdeep");
    });
    r = quillon::wait_for_matching_statement(10, never);
    pusher.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "JSON nested deeper than 64 levels");
}

}  // namespace
