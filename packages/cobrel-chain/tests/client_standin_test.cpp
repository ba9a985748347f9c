// The statement-store client against the stand-in node: submission and the subscription
// thread's deliveries, reconnects and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "client_fixture.hpp"
#include "signer_cases.hpp"
#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/client.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_test/tls.hpp"
#include "velmora_text/hex.hpp"

namespace {

namespace client = velmora_chain::statement_store::client;
namespace transport = velmora_chain::statement_store::transport;
namespace enc = velmora_encoding::statement_store;
using namespace std::chrono_literals;
using ss_test::fresh_dir;
using ss_test::use_node;
using velmora_test::StandIn;

// Statements handed to the hook, for a test to wait on.
struct Received {
    // Guards statements; the hook runs on the subscription thread while the test reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<enc::Statement> statements;

    // Installs the hook on construction so every delivery is recorded and waiters are woken.
    Received() {
        client::set_on_statement([this](enc::Statement s) {
            std::lock_guard lock(mutex);
            statements.push_back(std::move(s));
            cv.notify_all();
        });
    }
    // Removes the hook so a later delivery cannot reach a destroyed object.
    ~Received() { client::set_on_statement({}); }
    // True once n statements have arrived; false if the timeout ends first.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return statements.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return statements.size();
    }
};

class ClientSubmit : public ss_test::Clean {};
class SubscriptionThread : public ss_test::Clean {};

// Polls every 50 ms and checks once more after the deadline, so a condition that came true during
// the last sleep still counts.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

TEST_F(ClientSubmit, SignsOneTopicStatementInTheExpiryDialect) {
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    use_node(node.url(), "expiry");
    Received received;
    client::init_with_keypair(fresh_dir("submit"), ss_test::keypair(9));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));

    std::vector<std::uint8_t> too_big(65537, 1);
    // 65537 bytes is one over the 65536-byte limit, so submit refuses before anything is sent.
    EXPECT_EQ(client::submit("mobile", "t", too_big, 0).error(),
              "statement data too large (65537 bytes, max 65536)");
    std::vector<std::uint8_t> data = {'h', 'i'};
    ASSERT_TRUE(client::submit("mobile", "room", data, 5));
    ASSERT_TRUE(received.wait_for(1, 10s));
    const auto& s = received.statements[0];
    EXPECT_EQ(s.data, data);
    EXPECT_EQ(s.priority, 5u);
    ASSERT_EQ(s.topics.size(), 1u);
    // Topic and channel both come from the topic name "room".
    EXPECT_EQ(s.topics[0], enc::string_to_topic("room"));
    EXPECT_EQ(s.channel, enc::string_to_topic("room"));
    EXPECT_EQ(s.signer, ss_test::keypair(9).public_key());
}

TEST_F(SubscriptionThread, DeliversVerifiedStatementsOnceAndReconnects) {
    StandIn node("statement-store/node.mjs", {"--dialect", "priority"});
    use_node(node.url(), "priority");
    ss_test::LogCapture log;
    Received received;
    client::init_with_keypair(fresh_dir("sub"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));

    auto other = ss_test::keypair(2);
    auto topic = enc::string_to_topic("news");
    auto a = ss_test::signed_statement(other, topic, "a", true);
    ASSERT_TRUE(transport::rpc_submit(a));
    ASSERT_TRUE(received.wait_for(1, 10s));

    // Pushed again beside a forgery, a statement that does not decode and one that is not hex:
    // nothing new is handed on.
    auto forged = ss_test::signed_statement(other, topic, "b", true);
    // Flipping the last byte breaks the proof while the statement still decodes.
    forged.back() ^= 1;
    node.command("push " + velmora_text::hex_prefixed(a) + " " +
                 velmora_text::hex_prefixed(forged) + " 0x1234 zz");
    ASSERT_TRUE(
        wait_until([&] { return log.contains("dropping statement with invalid proof"); }, 10s));
    // Gives the thread time to hand on anything it wrongly accepted before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received.size(), 1u) << "duplicate and forgery are not handed on";
    EXPECT_TRUE(log.contains("[ss] decode statement: "));

    // The node drops every subscription: the thread is back within about a second.
    node.command("drop");
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("WS closed by server") || log.contains("WS read: "); }, 10s));
    // Waits until the node's count reply ends in 1, meaning the thread has subscribed again.
    ASSERT_TRUE(wait_until([&] { return node.command("count").ends_with(" 1"); }, 10s));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(other, topic, "c", true)));
    ASSERT_TRUE(received.wait_for(2, 10s));

    // Killed and restarted on the same port: refused attempts back off, then it subscribes again.
    node.kill();
    // This log line shows that connect attempts are being refused while the node is down.
    ASSERT_TRUE(wait_until([&] { return log.contains("[ss] TCP connect to "); }, 10s));
    EXPECT_FALSE(client::subscription_ready());
    node.restart();
    ASSERT_TRUE(wait_until(client::subscription_ready, 20s));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(other, topic, "d", true)));
    ASSERT_TRUE(received.wait_for(3, 10s));
    EXPECT_EQ(received.statements[2].data, std::vector<std::uint8_t>({'d'}));
    // Refused attempts were retried after a 1 s back-off.
    EXPECT_TRUE(log.contains("Retrying in 1s..."));
}

TEST_F(SubscriptionThread, ReinitialisationStopsThePreviousThread) {
    StandIn node("statement-store/node.mjs");
    use_node(node.url());
    ss_test::LogCapture log;
    client::init_with_keypair(fresh_dir("re1"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    const auto epoch = client::subscription_epoch();
    std::array<std::uint8_t, 32> t;
    t.fill(0x22);
    client::init_with_keypair_and_topics(fresh_dir("re2"), ss_test::keypair(2), std::vector{t});
    // Reinitialising bumps the epoch by exactly one and switches to the new key.
    EXPECT_EQ(client::subscription_epoch(), epoch + 1);
    EXPECT_EQ(client::public_key_bytes(), ss_test::keypair(2).public_key());
    // The old thread unsubscribes within its 5 s read time-out; one subscription remains.
    ASSERT_TRUE(wait_until([&] { return log.contains("[ss] poll loop stopped"); }, 10s));
    // (The count waits for the new thread too, which may still be subscribing.)
    ASSERT_TRUE(wait_until([&] { return node.command("count") == "count 0 1"; }, 10s));
}

// A quiet node: each read of the thread ends after 5 s, so that a stop request is seen in time,
// and the thread keeps listening.
TEST_F(SubscriptionThread, QuietReadsWakeEveryFiveSeconds) {
    StandIn node("statement-store/node.mjs");
    use_node(node.url());
    ss_test::LogCapture log;
    client::init_with_keypair(fresh_dir("quiet"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    const auto ready = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        wait_until([&] { return log.contains("[ss] read timeout #1, still listening..."); }, 10s));
    const auto waited = std::chrono::steady_clock::now() - ready;
    // The window of 4 to 7 s brackets the 5 s read time-out.
    EXPECT_GT(waited, 4s);
    EXPECT_LT(waited, 7s);
    EXPECT_TRUE(client::subscription_ready());
}

// A node whose certificate is not trusted: the connect fails in the handshake, named as such.
TEST_F(SubscriptionThread, UntrustedNodeFailsInTheHandshake) {
    const auto certs = velmora_test::make_test_certificates(
        (std::filesystem::temp_directory_path() / ("ss-thread-" + std::to_string(getpid())))
            .string());
    StandIn secure("statement-store/node.mjs", {"--tls", certs.cert_file, certs.key_file}, true);
    // Points the CA file at a name the test never creates, so the test certificate is not trusted.
    ss_test::ScopedEnv no_ca("SSL_CERT_FILE", certs.ca_file + ".absent");
    use_node(secure.url());
    ss_test::LogCapture log;
    std::atomic<bool> running{true};
    client::NotificationState state;
    // Runs the loop on this thread; stopped is false because it ended on the error, not on a stop
    // request.
    auto outcome = client::subscribe_loop(running, state, 0, std::nullopt);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_TRUE(outcome.error.starts_with("WS handshake: ")) << outcome.error;
    EXPECT_TRUE(log.contains("[ss] WS handshake with " + secure.url() + ": "));
}

TEST_F(SubscriptionThread, HandsOnSignersOnlyWhenTheirSignatureVerified) {
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    use_node(node.url(), "expiry");
    Received received;
    client::init_with_keypair(fresh_dir("signers"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    const auto cases = signer_cases::all(enc::string_to_topic("who"), false);
    std::string push = "push";
    std::size_t expected = 0;
    for (const auto& c : cases) {
        push += " " + velmora_text::hex_prefixed(c.statement);
        // Each case's delivered flag adds 0 or 1, giving how many statements should arrive.
        expected += c.delivered;
    }
    node.command(push);
    ASSERT_TRUE(received.wait_for(expected, 10s));
    std::this_thread::sleep_for(300ms);
    // Held while inspecting, since the subscription thread could still write.
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.statements.size(), expected);
    for (const auto& c : cases) {
        auto it = std::find_if(received.statements.begin(), received.statements.end(),
                               [&](const enc::Statement& s) {
                                   return std::string(s.data.begin(), s.data.end()) == c.name;
                               });
        ASSERT_EQ(it != received.statements.end(), c.delivered) << c.name;
        if (c.delivered) {
            EXPECT_EQ(it->signer, c.signer) << c.name;
        }
    }
}

// A hook may replace itself (or remove itself) from inside its own call.
TEST_F(SubscriptionThread, HookMayReplaceItself) {
    StandIn node("statement-store/node.mjs");
    use_node(node.url(), "expiry");
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    auto record = [&](const std::string& who, const enc::Statement& s) {
        std::lock_guard lock(mutex);
        std::string entry = who;
        entry.push_back(':');
        entry.append(s.data.begin(), s.data.end());
        seen.push_back(std::move(entry));
        cv.notify_all();
    };
    client::set_on_statement([&](enc::Statement s) {
        record("first", s);
        // Replaces the hook from inside its own call, so the second statement must reach the new
        // hook.
        client::set_on_statement([&](enc::Statement t) { record("second", t); });
    });
    client::init_with_keypair(fresh_dir("reentry"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    auto topic = enc::string_to_topic("hook");
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(ss_test::keypair(2), topic, "a")));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(ss_test::keypair(2), topic, "b")));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"first:a", "second:b"}));
    }
    // Removed here because the hook captures locals of this test.
    client::set_on_statement({});
}

// A node answering or notifying with 2 MB of nested arrays: an error in the log, the thread
// carries on.
TEST_F(SubscriptionThread, DeeplyNestedJsonIsAnError) {
    StandIn node("statement-store/node.mjs", {"--fault", "deep"});
    use_node(node.url(), "expiry");
    ss_test::LogCapture log;
    Received received;
    client::init_with_keypair(fresh_dir("deep"), ss_test::keypair(1));
    // With the fault on, the subscription reply itself fails to parse.
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("parse response: JSON nested deeper than 64 levels"); }, 10s));
    node.command("fault deep off");
    ASSERT_TRUE(wait_until(client::subscription_ready, 15s));
    // Once subscribed, a deeply nested notification is logged as non-JSON.
    node.command("pushdeep");
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("[ss] non-JSON message: JSON nested deeper than 64 levels"); },
        10s));
    // A normal statement is still delivered afterwards, showing that the thread carried on.
    ASSERT_TRUE(transport::rpc_submit(
        ss_test::signed_statement(ss_test::keypair(2), enc::string_to_topic("d"), "after")));
    ASSERT_TRUE(received.wait_for(1, 10s));
}

}  // namespace
