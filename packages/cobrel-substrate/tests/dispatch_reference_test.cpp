/*
 * Checks verify_dispatch_success end to end over an RpcBridge. A ScriptedLightClient thread on the
 * bridge's far side answers each request with a queued reply text and records the request's
 * method. Each case therefore both fixes the replies for the block, metadata and System.Events
 * fetches and checks which of those requests were made, in order. Event lists come from the
 * oracle's system_events builder against real v15 metadata. The extrinsic sought is the block's
 * second one, so every outcome concerns extrinsic index 1.
 */
#include <gtest/gtest.h>

#include "metadata_files.hpp"
#include "scripted_node.hpp"
#include "velmora_chain/rpc_bridge.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include "velmora_substrate/dispatch.hpp"
#include "velmora_text/hex.hpp"

namespace {

// Plays the light client on the far side of a bridge: answers each request with the next
// scripted text and notes the request's method.
class ScriptedLightClient {
  public:
    // thread_ is declared last, so the worker thread starts only after the bridge, mutex, both
    // queues and the stop flag it uses have been built.
    explicit ScriptedLightClient(std::shared_ptr<velmora_chain::RpcBridge> bridge)
        : bridge_(std::move(bridge)), thread_([this] { run(); }) {}
    // Setting stop_ before join lets run() leave its loop at its next check, which comes within
    // one poll of about a millisecond when no request is waiting.
    ~ScriptedLightClient() {
        stop_ = true;
        thread_.join();
    }
    void answer(std::string text) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(text));
    }
    // Pops the oldest recorded method, polling every millisecond for 5000 tries (about five
    // seconds). After that it returns a marker text that no expected method equals, so a missing
    // request fails the comparison instead of hanging the test.
    std::string method() {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (!methods_.empty()) {
                    auto m = methods_.front();
                    methods_.pop_front();
                    return m;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "(no request)";
    }

  private:
    // Requests are taken off the bridge without blocking. A method is recorded even when no answer
    // is queued, and then the default RPC error reply is sent, so the client is always answered.
    void run() {
        while (!stop_) {
            auto request = bridge_->take_request();
            if (!request) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::string reply = R"({"error":{"message":"no scripted answer"}})";
            {
                std::lock_guard lock(mutex_);
                methods_.push_back(
                    nlohmann::json::parse(request->text)["method"].get<std::string>());
                if (!answers_.empty()) {
                    reply = std::move(answers_.front());
                    answers_.pop_front();
                }
            }
            bridge_->respond(request->request_id, std::move(reply));
        }
    }

    std::shared_ptr<velmora_chain::RpcBridge> bridge_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::deque<std::string> methods_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using namespace velmora_substrate;
using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

TEST(VerifyDispatch, OutcomesThroughABridgedLightClient) {
    const std::string file = "v15/polkadot-hex.js";
    const std::string metadata_hex = "0x" + velmora_test::hex(metadata_files::load(file));
    const json info = {
        {"weight", {{"refTime", 1}, {"proofSize", 2}}}, {"class", "Normal"}, {"paysFee", "Yes"}};
    auto record = [&](int index, const std::string& name, json fields) {
        return json{{"phase", {{"ApplyExtrinsic", index}}},
                    {"pallet", "System"},
                    {"event", {{name, fields}}}};
    };
    const json failed = {{"dispatchError", {{"Module", {{"index", 5}, {"error", "0x02000000"}}}}},
                         {"dispatchInfo", info}};
    const json lists = {
        {record(0, "ExtrinsicSuccess", {{"dispatchInfo", info}}),
         record(1, "ExtrinsicSuccess", {{"dispatchInfo", info}})},
        {record(0, "ExtrinsicSuccess", {{"dispatchInfo", info}}),
         record(1, "ExtrinsicFailed", failed)},
        {record(0, "ExtrinsicSuccess", {{"dispatchInfo", info}})},
    };
    // One oracle call builds all three lists; built[i] holds list i's encoded events together with
    // each record's field bytes.
    const auto built = velmora_test::oracle("system_events", {{"file", file}, {"lists", lists}});
    const Bytes wanted = {0x11, 0x22};
    H256 block{};
    block[0] = 0xbb;
    const std::string block_hex = velmora_text::hex_prefixed(block);
    // wanted (0x11 0x22) is the second extrinsic here, so the dispatch outcome is looked up for
    // index 1.
    const json extrinsics = {{"block", {{"extrinsics", {"0x0102", "0x1122"}}}}};
    // The failure case's error bytes start at the fields of list 1's ExtrinsicFailed record. That
    // record ends the list, so after its fields only its zero topic count remains, which is the
    // trailing 00 in the expected text.
    const auto failed_fields =
        velmora_test::unhex(built[1]["records"][1]["fields"].get<std::string>());

    struct Case {
        std::string name;
        std::vector<std::string> answers;  // block, metadata, events (as many as the check asks)
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"success", {ok(extrinsics), ok(metadata_hex), ok(built[0]["events"])}, "ok"},
        {"failure",
         {ok(extrinsics), ok(metadata_hex), ok(built[1]["events"])},
         "extrinsic dispatch failed at index 1 (error bytes: " +
             velmora_text::hex_prefixed(failed_fields) + "00)"},
        {"no outcome event",
         {ok(extrinsics), ok(metadata_hex), ok(built[2]["events"])},
         "no ExtrinsicSuccess or ExtrinsicFailed event for extrinsic index 1 in block " +
             block_hex},
        {"no events stored",
         {ok(extrinsics), ok(metadata_hex), ok(nullptr)},
         "no System.Events stored in block " + block_hex},
        {"extrinsic not in block",
         {ok({{"block", {{"extrinsics", {"0x0102"}}}}})},
         "extrinsic not found in block " + block_hex},
        {"block without extrinsics",
         {ok({{"block", json::object()}})},
         "chain_getBlock: chain_getBlock: missing block.extrinsics"},
        {"metadata error",
         {ok(extrinsics), R"({"error":{"code":-32000,"message":"gone"}})"},
         "state_getMetadata: RPC error -32000: gone"},
        {"metadata of version 13",
         {ok(extrinsics), ok("0x" + velmora_test::hex(metadata_files::load("v13/kusama-hex.js")))},
         "unsupported metadata version: 13"},
        {"events of the wrong form",
         {ok(extrinsics), ok(metadata_hex), ok(5)},
         "state_getStorage System.Events: storage fetch failed: state_getStorage decode: invalid "
         "type: an "
         "integer, expected a string"},
    };
    auto bridge = velmora_chain::RpcBridge::create();
    ScriptedLightClient node(bridge);
    // Queued before the client is built so the request made during setup is answered. Its method
    // is then discarded by the call below, so each case's checks see only the check's own
    // requests.
    node.answer(ok(block_hex));
    auto client = SubstrateRpc::from_transport(std::make_shared<BridgeTransport>(bridge, 0));
    ASSERT_TRUE(client.has_value());
    node.method();
    const std::vector<std::string> methods = {"chain_getBlock", "state_getMetadata",
                                              "state_getStorage"};
    // Each case queues exactly as many answers as requests it expects. Cases that stop early
    // (extrinsic missing, an RPC error, unsupported metadata) queue fewer, so no reply is left
    // over for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& a : c.answers)
            node.answer(a);
        auto r = verify_dispatch_success(*client, block, wanted);
        EXPECT_EQ(r ? "ok" : r.error().to_string(), c.outcome);
        // The i-th request must be methods[i]. A request that never came shows up as the
        // no-request marker, and an extra one would shift the next case's methods.
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_EQ(node.method(), methods[i]);
    }
}

}  // namespace
