// The subscription thread's pieces without a node: the seen set, the de-duplication hash and the
// connect walk's failures.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "statement_store_support.hpp"
#include "subscription.hpp"
#include "velmora_chain/statement_store/client.hpp"

namespace {

namespace client = velmora_chain::statement_store::client;
namespace enc = velmora_encoding::statement_store;
namespace transport = velmora_chain::statement_store::transport;

class SubscriptionThread : public ss_test::Clean {};

TEST_F(SubscriptionThread, SeenSetAndHash) {
    client::SeenStatements seen;
    for (std::uint32_t i = 0; i < 8193; ++i) {
        enc::Statement s;
        s.priority = i;
        ASSERT_TRUE(seen.insert(client::dedup_statement_hash(s)));
    }
    EXPECT_EQ(seen.size(), 4097u);
    enc::Statement oldest;  // priority 0 was trimmed with the older half
    EXPECT_TRUE(seen.insert(client::dedup_statement_hash(oldest)));
    enc::Statement recent;
    recent.priority = 8192;
    EXPECT_FALSE(seen.insert(client::dedup_statement_hash(recent)));

    // Absent optionals hash like zero bytes; any changed field changes the hash.
    enc::Statement a;
    a.data = {1, 2};
    enc::Statement b = a;
    b.channel = std::array<std::uint8_t, 32>{};
    EXPECT_EQ(client::dedup_statement_hash(a), client::dedup_statement_hash(b));
    b.priority = 1;
    EXPECT_NE(client::dedup_statement_hash(a), client::dedup_statement_hash(b));

    // The recorded key: the hash above without a signature proof; else signer and signature
    // decide (the verified signature binds the rest).
    EXPECT_EQ(client::seen_key(a), client::dedup_statement_hash(a));
    a.signer = std::array<std::uint8_t, 32>{};
    a.signature = std::array<std::uint8_t, 64>{};
    b = a;
    b.data = {9};
    EXPECT_EQ(client::seen_key(a), client::seen_key(b));
    EXPECT_NE(client::seen_key(a), client::dedup_statement_hash(a));
    b.signature->at(0) = 1;
    EXPECT_NE(client::seen_key(a), client::seen_key(b));
}

// Each way a connect fails, without a node: the thread's line for the endpoint, and the failure
// it retries after, which names the last endpoint's. A stop request ends the walk before the
// next endpoint.
TEST_F(SubscriptionThread, ConnectFailureOfEachEndpoint) {
    struct Case {
        std::string endpoint;
        std::string line;
        std::string failure;
    };
    const Case cases[] = {
        {"127.0.0.1:9944", "[ss] bad WS URL 127.0.0.1:9944: ", "bad WS URL: "},
        {"ws://", "[ss] no host in endpoint ws://", "no host in endpoint ws://"},
        {"ws://nonexistent.invalid:9944",
         "[ss] DNS resolve for nonexistent.invalid: ", "DNS resolve: "},
        {"ws://127.0.0.1:1", "[ss] TCP connect to ws://127.0.0.1:1: ", "TCP connect: "},
    };
    std::atomic<bool> running{true};
    client::NotificationState state;
    auto attempt = [&](std::vector<std::string> endpoints) {
        transport::set_endpoint_override(std::move(endpoints));
        return client::subscribe_loop(running, state, 0, std::nullopt);
    };
    std::vector<std::string> all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        all.push_back(c.endpoint);
        ss_test::LogCapture log;
        auto outcome = attempt({c.endpoint});
        EXPECT_FALSE(outcome.stopped);
        EXPECT_TRUE(outcome.error.starts_with(c.failure)) << outcome.error;
        auto warnings = log.messages(velmora_log::Level::Warn);
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_TRUE(warnings[0].starts_with(c.line)) << warnings[0];
        EXPECT_EQ(warnings[1], "[ss] all statement store endpoints unreachable");
    }
    {
        ss_test::LogCapture log;
        auto outcome = attempt(all);
        EXPECT_TRUE(outcome.error.starts_with("TCP connect: ")) << outcome.error;
        EXPECT_EQ(log.messages(velmora_log::Level::Warn).size(), all.size() + 1);
    }
    EXPECT_EQ(attempt({}).error, "no endpoints configured");
    running = false;
    ss_test::LogCapture log;
    EXPECT_TRUE(attempt(all).stopped);
    EXPECT_TRUE(log.messages(velmora_log::Level::Warn).empty());
    transport::set_endpoint_override(std::nullopt);
}

}  // namespace
