// The statement-store transport's settings and texts, without a node.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/transport.hpp"

namespace {

using namespace velmora_chain::statement_store::transport;
using ss_test::ScopedEnv;

// Same prefix as the submit failures; every error from the endpoint walk begins with it.
const std::string kPrefix =
    "all statement store endpoints failed (override with COBREL_STATEMENT_STORE_WS_ENDPOINTS); ";

TEST(TransportConfig, EndpointsFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> expected;
        bool warns;
    };
    const Case cases[] = {
        {std::nullopt, {kDefaultEndpoint}, false},
        {" ws://a:1 ,, wss://b/x  ", {"ws://a:1", "wss://b/x"}, false},
        {" , ,", {kDefaultEndpoint}, true},
        {"", {kDefaultEndpoint}, true},
        {"\xff\xfe", {kDefaultEndpoint}, false},  // not valid text
    };
    for (const auto& c : cases) {
        ss_test::LogCapture log;
        ScopedEnv env(kEndpointsVar, c.value);
        EXPECT_EQ(configured_endpoints(), c.expected) << c.value.value_or("<unset>");
        EXPECT_EQ(
            log.contains(
                "[ss] COBREL_STATEMENT_STORE_WS_ENDPOINTS was set but did not contain any usable "
                "endpoints; falling back to defaults"),
            c.warns);
    }
    // An empty override wins over the environment: no endpoints are active, and rpc_submit fails
    // at once with kind AllEndpointsFailed. Setting the override back to nullopt restores the
    // configured list for the tests that follow.
    set_endpoint_override(std::vector<std::string>{});
    EXPECT_TRUE(active_endpoints().empty());
    auto none = rpc_submit(std::vector<std::uint8_t>{1});
    EXPECT_EQ(none.error().message(), kPrefix + "no endpoints configured");
    EXPECT_EQ(none.error().kind, Error::Kind::AllEndpointsFailed);
    set_endpoint_override(std::nullopt);
    EXPECT_EQ(active_endpoints(), configured_endpoints());
}

TEST(TransportConfig, DialectFromTheEnvironment) {
    struct Case {
        std::optional<std::string> dialect;
        std::optional<std::string> endpoints;
        bool priority;
        bool warns;
    };
    // The value is trimmed and compared case-insensitively. priority, upstream and
    // upstream-priority select the priority dialect; android, legacy, expiry and legacy-expiry do
    // not. When unset, the endpoints decide: the default endpoint gives false, a lone local
    // endpoint true, and a list that also holds a polkadot.io host false. Unrecognized or blank
    // values warn and fall back to the same inference.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, false},  // the default endpoint carries a marker
        {" UPSTREAM-PRIORITY ", std::nullopt, true, false},
        {"ANDROID", "ws://127.0.0.1:1", false, false},
        {"priority", std::nullopt, true, false},
        {"upstream", std::nullopt, true, false},
        {"legacy", "ws://127.0.0.1:1", false, false},
        {"expiry", "ws://127.0.0.1:1", false, false},
        {"legacy-expiry", "ws://127.0.0.1:1", false, false},
        {std::nullopt, "ws://127.0.0.1:1", true, false},
        {std::nullopt, "ws://127.0.0.1:1,wss://x.polkadot.io", false, false},
        {"sideways", "ws://127.0.0.1:1", true, true},
        {"  ", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        ss_test::LogCapture log;
        ScopedEnv d(kDialectVar, c.dialect);
        ScopedEnv e(kEndpointsVar, c.endpoints);
        EXPECT_EQ(configured_dialect(), c.priority)
            << c.dialect.value_or("<unset>") << " " << c.endpoints.value_or("");
        // Exactly one warning is logged, and it quotes the raw value as given, surrounding spaces
        // included.
        if (c.warns) {
            auto warnings = log.messages(velmora_log::Level::Warn);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "[ss] unrecognized COBREL_STATEMENT_STORE_DIALECT=\"" +
                                       *c.dialect + "\"; inferring from endpoint family");
        } else {
            EXPECT_TRUE(log.messages(velmora_log::Level::Warn).empty());
        }
    }
}

TEST(TransportConfig, SubscribeParamsSizeCheckAndFinalError) {
    // No topic list and an empty list both subscribe to "any". Topics become a matchAny filter of
    // 0x-prefixed hex, so 32 bytes of 0x11 give 64 '1' digits.
    EXPECT_EQ(statement_subscribe_params(std::nullopt).dump(), R"(["any"])");
    EXPECT_EQ(statement_subscribe_params(std::vector<std::array<std::uint8_t, 32>>{}).dump(),
              R"(["any"])");
    std::array<std::uint8_t, 32> t;
    t.fill(0x11);
    EXPECT_EQ(statement_subscribe_params(std::vector{t}).dump(),
              R"([{"matchAny":["0x)" + std::string(64, '1') + R"("]}])");
    // The limit is inclusive: 16777216 bytes pass, and one byte more is refused with both sizes in
    // the text.
    EXPECT_TRUE(check_ws_response_size(16777216));
    EXPECT_EQ(check_ws_response_size(16777217).error(),
              "WS response too large: 16777217 bytes (limit 16777216)");
    EXPECT_EQ(all_endpoints_failed_error("x: y"), kPrefix + "last failure: x: y");
}

// The walk with scripted attempts: which endpoints it tries, what it returns, what the failure
// keeps of the last endpoint's.
TEST(EndpointWalk, FirstSuccessOrTheLastFailure) {
    using K = Error::Kind;
    // Builds a scripted failure: a Connect failure gets a network error and a Json failure a
    // TooDeep detail, so the test can check that the walk's final error copies these details from
    // the last endpoint.
    auto fails = [](K kind, std::string text) {
        Error e{kind, std::move(text), std::nullopt, std::nullopt, std::nullopt, {}, {}};
        if (kind == K::Connect) {
            e.net.emplace();
            e.net->kind = velmora_net::NetError::Kind::Connect;
        }
        if (kind == K::Json) e.json = velmora_jsonrpc::Error::Kind::TooDeep;
        return e;
    };
    // Per endpoint: its value, or its failure.
    using Script = std::map<std::string, std::expected<int, Error>>;
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        Script script;
        std::vector<std::string> tried;
        std::expected<int, std::string> result;  // the value, or the failure text
        std::optional<K> last;
    };
    // The cases cover each outcome of the walk. The first success ends it, and a failure of any
    // kind moves it to the next endpoint. When all endpoints fail, the last one's name and kind
    // are reported. An empty list fails without trying anything, leaving last unset.
    const Case cases[] = {
        {"first decides", {"a", "b"}, {{"a", 1}, {"b", 2}}, {"a"}, 1, std::nullopt},
        {"failures pass on",
         {"a", "b", "c"},
         {{"a", std::unexpected(fails(K::Connect, "TCP connect failed: refused"))},
          {"b", std::unexpected(fails(K::Rpc, "RPC error: x"))},
          {"c", 3}},
         {"a", "b", "c"},
         3,
         std::nullopt},
        {"all fail",
         {"a", "b"},
         {{"a", std::unexpected(fails(K::Rpc, "RPC error: x"))},
          {"b", std::unexpected(fails(K::Connect, "TCP connect failed: refused"))}},
         {"a", "b"},
         std::unexpected(kPrefix + "last failure: b: TCP connect failed: refused"),
         K::Connect},
        {"last is a parse failure",
         {"a"},
         {{"a", std::unexpected(fails(K::Json, "parse response: deep"))}},
         {"a"},
         std::unexpected(kPrefix + "last failure: a: parse response: deep"),
         K::Json},
        {"none", {}, {}, {}, std::unexpected(kPrefix + "no endpoints configured"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tried;
        // nullopt means no deadline. The callback records each endpoint it is given and returns
        // its scripted outcome; at() throws for an endpoint the script lacks.
        auto r = walk_endpoints<int>(c.endpoints, std::nullopt, [&](const std::string& endpoint) {
            tried.push_back(endpoint);
            return c.script.at(endpoint);
        });
        EXPECT_EQ(tried, c.tried);
        if (c.result) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.result);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, K::AllEndpointsFailed);
        EXPECT_EQ(r.error().message(), c.result.error());
        EXPECT_EQ(r.error().last, c.last);
        // With no endpoint tried there is no failure to compare, only an empty endpoint name.
        if (!c.last) {
            EXPECT_EQ(r.error().endpoint, "");
            continue;
        }
        // The final error must keep the last endpoint's name, its text as last_text, and whether
        // it had a network or JSON detail.
        const auto& last = c.script.at(c.tried.back()).error();
        EXPECT_EQ(r.error().endpoint, c.tried.back());
        EXPECT_EQ(r.error().last_text, last.text);
        EXPECT_EQ(r.error().net.has_value(), last.net.has_value());
        EXPECT_EQ(r.error().json, last.json);
    }
}

// Past the deadline no endpoint is started: the first skipped one is named as the failure.
TEST(EndpointWalk, NoEndpointStartsAfterTheDeadline) {
    std::vector<std::string> tried;
    // The deadline is 200 ms away and each attempt sleeps 300 ms, so "slow" starts before the
    // deadline and ends after it. "late" is then never started: the error names it with "deadline
    // passed" and kind Deadline, not the Read failure of "slow".
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    auto r = walk_endpoints<int>({"slow", "late", "later"}, deadline,
                                 [&](const std::string& endpoint) -> std::expected<int, Error> {
                                     tried.push_back(endpoint);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                     return std::unexpected(Error{Error::Kind::Read,
                                                                  "WS read failed: read timed out",
                                                                  std::nullopt,
                                                                  std::nullopt,
                                                                  std::nullopt,
                                                                  {},
                                                                  {}});
                                 });
    EXPECT_EQ(tried, std::vector<std::string>{"slow"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kPrefix + "last failure: late: deadline passed");
    EXPECT_EQ(r.error().last, Error::Kind::Deadline);

    tried.clear();
    // A deadline already in the past means not even the first endpoint is attempted, yet the error
    // still names "a".
    r = walk_endpoints<int>({"a"}, Clock::now() - std::chrono::seconds(1),
                            [&](const std::string& endpoint) -> std::expected<int, Error> {
                                tried.push_back(endpoint);
                                return 1;
                            });
    EXPECT_TRUE(tried.empty());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().endpoint, "a");
}

}  // namespace
