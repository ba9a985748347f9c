// The statement-store transport's settings and texts, without a node.
#include <gtest/gtest.h>

#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/transport.hpp"

namespace {

using namespace velmora_chain::statement_store::transport;
using ss_test::ScopedEnv;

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
    EXPECT_EQ(statement_subscribe_params(std::nullopt).dump(), R"(["any"])");
    EXPECT_EQ(statement_subscribe_params(std::vector<std::array<std::uint8_t, 32>>{}).dump(),
              R"(["any"])");
    std::array<std::uint8_t, 32> t;
    t.fill(0x11);
    EXPECT_EQ(statement_subscribe_params(std::vector{t}).dump(),
              R"([{"matchAny":["0x)" + std::string(64, '1') + R"("]}])");
    EXPECT_TRUE(check_ws_response_size(16777216));
    EXPECT_EQ(check_ws_response_size(16777217).error(),
              "WS response too large: 16777217 bytes (limit 16777216)");
    EXPECT_EQ(all_endpoints_failed_error("x: y"), kPrefix + "last failure: x: y");
    EXPECT_EQ(debug_form(std::nullopt), "None");
    velmora_jsonrpc::Reader values;
    const std::string long_text(1 << 20, 'x');
    ASSERT_TRUE(values.read(R"([1,"a\"b\n",true,null,[2],{"k":"v"},")" + long_text + R"(",[")" +
                            long_text + R"("]])"));
    const char* forms[] = {"Some(Number(1))",  "Some(String(\"a\\\"b\\n\"))",
                           "Some(Bool(true))", "Some(Null)",
                           "Some(Array([2]))", "Some(Object({\"k\":\"v\"}))"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(debug_form(values.at("/" + std::to_string(i))), forms[i]);
    // A node's megabyte is quoted by its first bytes and its length.
    EXPECT_EQ(debug_form(values.at("/6")),
              "Some(String(\"" + std::string(256, 'x') + "\xe2\x80\xa6 (1048576 bytes)\"))");
    EXPECT_EQ(debug_form(values.at("/7")),
              "Some(Array([\"" + std::string(254, 'x') + "\xe2\x80\xa6 (1048580 bytes)))");
}

}  // namespace
