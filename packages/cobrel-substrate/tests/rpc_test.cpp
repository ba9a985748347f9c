/*
 * Tests the SubstrateRpc helpers that need no HTTP server: mapping WebSocket URLs to HTTP, the hex
 * rules applied to node answers, JSON-RPC request building, and BridgeTransport, which passes
 * requests to a light client through a shared velmora_chain::RpcBridge. The bridge test runs a
 * polling thread as the light client and checks request ids, targets, the response deadline and a
 * full queue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "velmora_chain/rpc_bridge.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_substrate/rpc.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace velmora_substrate;
using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

const std::string kHash = "0x" + std::string(62, '0') + "ab";

TEST(SubstrateRpc, SchemeMapping) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ws://node:9944/x", "http://node:9944/x"},
        {"wss://node/rpc?a=1", "https://node/rpc?a=1"},
        {"WSS://node", "WSS://node"},
        {"http://node", "http://node"},
        {"ws:/node", "ws:/node"},
        {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(http_url_for(in), out);
}

TEST(SubstrateRpc, HexRules) {
    // Hex must start with a lower-case "0x" and have an even number of digits, and the output is
    // lower case. Length is checked before characters. The offset counts whole bytes from after
    // the prefix, so "0x0g" fails at offset 0, position 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0x", ""},
        {"0xABcd", "abcd"},
        {"abcd", "hex string missing '0x' prefix: \"abcd\""},
        {"0XAB", "hex string missing '0x' prefix: \"0XAB\""},
        {"0", "hex string missing '0x' prefix: \"0\""},
        {"0xabc", "hex string has odd length (3): \"0xabc\""},
        {"0xzz", "hex decode error at offset 0: invalid character \"z\" at position 0"},
        {"0x00zz", "hex decode error at offset 2: invalid character \"z\" at position 2"},
        {"0x0g", "hex decode error at offset 0: invalid character \"g\" at position 1"},
    };
    for (const auto& [in, out] : cases) {
        auto r = hex_decode(in);
        EXPECT_EQ(r ? velmora_test::hex(*r) : r.error().message(), out) << in;
    }
    // Absent params leave the "params" key out entirely.
    EXPECT_EQ(build_json_rpc_request(7, "m", std::nullopt).value(),
              R"({"id":7,"jsonrpc":"2.0","method":"m"})");
    // A trailing nullopt is dropped from the array, but an explicit JSON null is kept.
    EXPECT_EQ(build_params_array("a", json(1), std::nullopt).value(), R"(["a",1])");
    EXPECT_EQ(build_params_array(json(1), std::optional<json>(json(nullptr))).value(), "[1,null]");
    // With no block hash there are no params at all.
    EXPECT_FALSE(build_optional_at_params(std::nullopt));
}

TEST(SubstrateRpc, BridgeTransportWithATestLightClient) {
    auto bridge = velmora_chain::RpcBridge::create();
    // Two transports share one bridge with targets 3 and 4; the target is what the light client
    // sees beside each request.
    auto first = std::make_shared<BridgeTransport>(bridge, 3, 2s);
    auto second = std::make_shared<BridgeTransport>(bridge, 4, 2s);
    std::atomic<bool> stop{false};
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    // Answers every request with the genesis hash and remembers what it was sent.
    std::thread light_client([&] {
        while (!stop) {
            if (auto r = bridge->take_request()) {
                {
                    std::lock_guard lock(seen_mutex);
                    seen.push_back(std::to_string(r->target_id) + " " + r->text);
                }
                // The JSON id is copied into the answer, and the bridge delivers the answer by
                // request_id.
                auto id = json::parse(r->text)["id"];
                bridge->respond(r->request_id, json({{"id", id}, {"result", kHash}}).dump());
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    // from_transport sends the genesis request with params [0] and waits for its answer, so both
    // clients are set up before c's request.
    auto a = SubstrateRpc::from_transport(first);
    auto b = SubstrateRpc::from_transport(second);
    auto c = a->chain_get_block_hash(5);
    // stop is set only after c returns, and by then all three requests have been answered.
    stop = true;
    light_client.join();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(velmora_text::hex_prefixed(*c), kHash);
    // One counter for the whole bridge: two clients never share an id.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  R"(3 {"id":0,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[0]})",
                  R"(4 {"id":1,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[0]})",
                  R"(3 {"id":2,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[5]})"}));

    // Nobody answers: the wait ends at its deadline and the registration is withdrawn.
    auto silent = std::make_shared<BridgeTransport>(bridge, 3, 100ms);
    auto timed_out = silent->send_request("system_health", std::nullopt);
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().message(),
              "bridge response error: light client response timed out after 100ms");
    // The timed-out request is still in the queue, but respond refuses it because its registration
    // was withdrawn.
    auto late = bridge->take_request();
    ASSERT_TRUE(late);
    EXPECT_FALSE(bridge->respond(late->request_id, "{}"));

    // A full queue refuses the request and the registration goes with it.
    while (bridge->pending_requests() < velmora_chain::kMaxPendingRequests) {
        // Fillers bring the queue up to kMaxPendingRequests, which the expected error message
        // gives as 1024.
        ASSERT_TRUE(bridge->enqueue_request(0, 1u << 20, "filler").has_value());
    }
    auto refused = silent->send_request("system_health", std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "bridge enqueue failed: RPC request queue full (1024 pending)");
    // A respond for the next request id also finds no registration.
    EXPECT_FALSE(bridge->respond(late->request_id + 1, "{}"));
}

}  // namespace
