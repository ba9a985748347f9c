/*
 * Runs SubstrateRpc and HttpTransport against ScriptedNode, a loopback HTTP server that the test
 * scripts. Each step queues one answer with node.answer, makes one call, and reads back the
 * request the node saw with node.request, so answers and recorded requests stay paired one to one.
 * The tests cover from_url and its genesis hash request, the request body of each typed RPC call,
 * how good and malformed answers decode, JSON-RPC error objects, unparseable or deeply nested
 * bodies, and the HTTP deadline and size cap.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "scripted_node.hpp"
#include "velmora_chain/rpc_bridge.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_substrate/rpc.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace velmora_substrate;
using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A 32-byte hash whose last byte is 0xab: 62 zero digits plus "ab" make 64 hex digits.
const std::string kHash = "0x" + std::string(62, '0') + "ab";

// The scripted loopback node of tests/standin.

SubstrateRpc connect(ScriptedNode& node, const std::string& scheme = "http://") {
    // from_url sends one chain_getBlockHash request for the genesis hash before it returns. Its
    // answer is therefore queued first and its recorded request is taken off afterwards, so later
    // steps see only their own requests.
    node.answer(ok(kHash));
    auto client = SubstrateRpc::from_url(node.url(scheme));
    if (!client) throw std::runtime_error(client.error().message());
    node.request();
    return *client;
}

struct OpCase {
    std::string name;
    std::function<std::string(const SubstrateRpc&)> call;  // the outcome, printed
    std::string answer;
    std::string request = {};  // expected body; empty: not checked
    std::string outcome;
    // HTTP status the node sends together with the answer.
    int status = 200;
};

// Renders a byte result as 0x-prefixed hex, or an error as "error: " plus its message, so each
// case compares one string.
std::string show(const std::expected<Bytes, error::Error>& r) {
    return r ? "0x" + velmora_test::hex(*r) : "error: " + r.error().message();
}

TEST(SubstrateRpc, FromUrlPostsTheGenesisRequest) {
    ScriptedNode node;
    node.answer(ok(kHash));
    auto client = SubstrateRpc::from_url(node.url("ws://"));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_EQ(velmora_text::hex_prefixed(client->genesis_hash()), kHash);
    const auto seen = node.request();
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["contentType"], "application/json");
    // The genesis request asks for block 0 with id 0 and is posted as application/json.
    EXPECT_EQ(seen["body"],
              R"({"id":0,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[0]})");

    node.answer(ok("0x1234"));  // a hash of two bytes
    auto short_hash = SubstrateRpc::from_url(node.url());
    ASSERT_FALSE(short_hash.has_value());
    // from_url fails when the genesis hash is not 32 bytes and reports the byte count it got.
    EXPECT_EQ(short_hash.error().message(), "expected 32-byte hash, got 2 bytes");
    // Upper-case schemes are not rewritten, so the request never leaves.
    auto upper = SubstrateRpc::from_url(node.url("WS://"));
    ASSERT_FALSE(upper.has_value());
    // rfind at position 0 checks only the prefix; the transport message after it is not pinned.
    EXPECT_EQ(upper.error().message().rfind("HTTP send error: ", 0), 0u) << upper.error().message();
}

TEST(SubstrateRpc, TypedOperationsAgainstTheScriptedNode) {
    // at is a block hash whose last byte is 0xcd, and at_hex is the same hash as text for the
    // expected bodies.
    H256 at{};
    at[31] = 0xcd;
    const std::string at_hex = "0x" + std::string(62, '0') + "cd";
    // The account bytes are 0 through 31; the request carries their SS58 form with prefix 42.
    H256 alice{};
    for (std::size_t i = 0; i < 32; ++i)
        alice[i] = static_cast<std::uint8_t>(i);
    // storage reports three outcomes: an error, "none" when the node answered null, or the stored
    // bytes in hex.
    auto storage = [](const SubstrateRpc& c, std::optional<H256> block = {}) {
        auto r = c.state_get_storage(Bytes{0xaa, 0xbb}, block);
        if (!r) return "error: " + r.error().message();
        return *r ? "0x" + velmora_test::hex(**r) : std::string("none");
    };
    auto version = [](const SubstrateRpc& c) {
        auto r = c.state_get_runtime_version(std::nullopt);
        if (!r) return "error: " + r.error().message();
        // Only the spec and transaction versions are printed, for example "1002000/26"; other
        // fields such as "x" are ignored.
        return std::to_string(r->spec_version) + "/" + std::to_string(r->transaction_version);
    };
    // The node's number must fit in a u32 for the nonce to decode.
    auto nonce = [&](const SubstrateRpc& c) {
        auto r = c.system_account_next_index(alice);
        return r ? std::to_string(*r) : "error: " + r.error().message();
    };
    // Each extrinsic's bytes are printed in brackets, so an empty extrinsic shows as [].
    auto block = [&](const SubstrateRpc& c) {
        auto r = c.chain_get_block(at);
        if (!r) return "error: " + r.error().message();
        std::string out;
        for (const auto& e : *r) {
            out.push_back('[');
            out += velmora_test::hex(e);
            out.push_back(']');
        }
        return out;
    };
    // n is the block number; nullopt asks for the latest hash and sends no params.
    auto hash = [](const SubstrateRpc& c, std::optional<std::uint32_t> n) {
        auto r = c.chain_get_block_hash(n);
        return r ? velmora_text::hex_prefixed(*r) : "error: " + r.error().message();
    };
    // The cases run in order against one client. Every expected body carries id 0, so over HTTP
    // the id does not advance between calls.
    const std::vector<OpCase> cases = {
        {.name = "state_call",
         .call =
             [](auto& c) {
                 // The arguments go out as the method name and 0x-prefixed hex of the bytes, here
                 // "0x0102".
                 return show(c.state_call("Core_version", Bytes{1, 2}));
             },
         .answer = ok("0x0a0b"),
         .request =
             R"({"id":0,"jsonrpc":"2.0","method":"state_call","params":["Core_version","0x0102"]})",
         .outcome = "0x0a0b"},
        {.name = "state_call at",
         .call = [&](auto& c) { return show(c.state_call("F", Bytes{}, at)); },
         .answer = ok("0x"),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_call","params":["F","0x",")" +
                    at_hex + R"("]})",
         .outcome = "0x"},
        {.name = "state_call wrong form",
         .call = [](auto& c) { return show(c.state_call("F", Bytes{})); },
         .answer = ok(5),
         .outcome = "error: state_call decode: invalid type: an integer, expected a string"},
        {.name = "state_call bad hex",
         .call = [](auto& c) { return show(c.state_call("F", Bytes{})); },
         .answer = ok("0xzz"),
         .outcome = "error: hex decode error at offset 0: invalid character \"z\" at position 0"},
        {.name = "storage",
         .call = [&](auto& c) { return storage(c, at); },
         .answer = ok("0x01"),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_getStorage","params":["0xaabb",")" +
                    at_hex + R"("]})",
         .outcome = "0x01"},
        {.name = "storage null",
         .call = [&](auto& c) { return storage(c); },
         .answer = ok(nullptr),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_getStorage","params":["0xaabb"]})",
         .outcome = "none"},
        {.name = "storage empty",
         .call = [&](auto& c) { return storage(c); },
         .answer = ok("0x"),
         .outcome = "0x"},
        {.name = "storage number",
         .call = [&](auto& c) { return storage(c); },
         .answer = ok(7),
         .outcome = "error: storage fetch failed: state_getStorage decode: invalid type: an "
                    "integer, expected "
                    "a string"},
        {.name = "metadata",
         .call = [](auto& c) { return show(c.state_get_metadata()); },
         .answer = ok("0x6d657461"),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_getMetadata"})",
         .outcome = "0x6d657461"},
        {.name = "metadata at",
         .call = [&](auto& c) { return show(c.state_get_metadata(at)); },
         .answer = ok("0x00"),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_getMetadata","params":[")" + at_hex +
                    R"("]})",
         .outcome = "0x00"},
        {.name = "metadata wrong form",
         .call = [](auto& c) { return show(c.state_get_metadata()); },
         .answer = ok(json::array()),
         .outcome = "error: state_getMetadata decode: invalid type: an array, expected a string"},
        {.name = "block hash latest",
         .call = [&](auto& c) { return hash(c, std::nullopt); },
         .answer = ok(kHash),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"chain_getBlockHash"})",
         .outcome = kHash},
        {.name = "block hash 31 bytes",
         .call = [&](auto& c) { return hash(c, 4294967295u); },
         .answer = ok("0x" + std::string(62, '1')),
         .request =
             R"({"id":0,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[4294967295]})",
         .outcome = "error: expected 32-byte hash, got 31 bytes"},
        {.name = "block hash wrong form",
         .call = [&](auto& c) { return hash(c, 1); },
         .answer = ok(nullptr),
         .outcome = "error: chain_getBlockHash decode: invalid type: null, expected a string"},
        {.name = "runtime version",
         .call = version,
         .answer = ok({{"specVersion", 1002000}, {"transactionVersion", 26}, {"x", 1}}),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"state_getRuntimeVersion"})",
         .outcome = "1002000/26"},
        {.name = "spec version too big",
         .call = version,
         .answer = ok({{"specVersion", 4294967296ull}, {"transactionVersion", 1}}),
         .outcome = "error: specVersion 4294967296 exceeds u32"},
        {.name = "spec version negative",
         .call = version,
         .answer = ok({{"specVersion", -1}, {"transactionVersion", 1}}),
         .outcome = "error: missing specVersion in RuntimeVersion"},
        {.name = "transaction version missing",
         .call = version,
         .answer = ok({{"specVersion", 1}}),
         .outcome = "error: missing transactionVersion in RuntimeVersion"},
        {.name = "transaction version text",
         .call = version,
         .answer = ok({{"specVersion", 1}, {"transactionVersion", "2"}}),
         .outcome = "error: missing transactionVersion in RuntimeVersion"},
        {.name = "next index",
         .call = nonce,
         .answer = ok(4294967295u),
         .request = R"({"id":0,"jsonrpc":"2.0","method":"system_accountNextIndex","params":[")" +
                    velmora_encoding::ss58::encode_ss58_address(alice, 42) + R"("]})",
         .outcome = "4294967295"},
        {.name = "next index too big",
         .call = nonce,
         .answer = ok(4294967296ull),
         .outcome =
             "error: system_accountNextIndex decode: invalid value: integer `4294967296`, expected "
             "u32"},
        {.name = "next index text",
         .call = nonce,
         .answer = ok("1"),
         .outcome = "error: system_accountNextIndex decode: invalid type: a string, expected u32"},
        {.name = "block",
         .call = block,
         .answer = ok({{"block", {{"extrinsics", {"0x0102", "0x"}}, {"header", {}}}},
                       {"justifications", nullptr}}),
         .request =
             R"({"id":0,"jsonrpc":"2.0","method":"chain_getBlock","params":[")" + at_hex + R"("]})",
         .outcome = "[0102][]"},
        {.name = "block without extrinsics",
         .call = block,
         .answer = ok({{"block", {{"header", {}}}}}),
         .outcome = "error: chain_getBlock: missing block.extrinsics"},
        {.name = "block extrinsic not text",
         .call = block,
         .answer = ok({{"block", {{"extrinsics", {"0x01", 2}}}}}),
         .outcome = "error: extrinsic is not a string"},
        {.name = "block extrinsic bad hex",
         .call = block,
         .answer = ok({{"block", {{"extrinsics", {"0x0"}}}}}),
         .outcome = "error: hex string has odd length (1): \"0x0\""},
        {.name = "node error without code",
         .call = version,
         .answer = R"({"jsonrpc":"2.0","id":0,"error":{"message":"boom"}})",
         .outcome = "error: RPC error -1: boom"},
        {.name = "node error without message",
         .call = version,
         .answer = R"({"error":{"code":-32000}})",
         .outcome = "error: RPC error -32000: unknown RPC error"},
        {.name = "null error beside a result",
         .call = version,
         .answer = R"({"error":null,"result":{"specVersion":1}})",
         .outcome = "error: RPC error -1: unknown RPC error"},
        {.name = "fractional code",
         .call = version,
         .answer = R"({"error":{"code":1.5,"message":"m"}})",
         .outcome = "error: RPC error -1: m"},
        {.name = "code beyond i64",
         .call = version,
         .answer = R"({"error":{"code":9223372036854775808,"message":"m"}})",
         .outcome = "error: RPC error -1: m"},
        {.name = "missing result",
         .call = version,
         .answer = R"({"jsonrpc":"2.0","id":0})",
         .outcome = "error: JSON-RPC response missing 'result' field"},
        {.name = "status 500 with an answer",
         .call = [&](auto& c) { return storage(c); },
         .answer = ok("0x05"),
         .outcome = "0x05",
         .status = 500},
    };
    // Some outcomes in the table: a negative specVersion and a transactionVersion given as text
    // are both reported as missing. 4294967295 is the largest u32 and 4294967296 is one past it.
    // 62 '1' digits make 31 bytes. An error object whose code is absent, fractional or beyond i64,
    // or an error that is null, reports code -1. Status 500 still yields the result found in the
    // body.
    ScriptedNode node;
    const auto client = connect(node);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status goes out with the queued answer, and each call consumes one answer.
        node.answer(c.answer, c.status);
        EXPECT_EQ(c.call(client), c.outcome);
        const auto seen = node.request();
        // Cases with an empty expected request skip the body check, but the request is still taken
        // so that the next case's request is not mixed in.
        if (!c.request.empty()) {
            EXPECT_EQ(seen["body"].get<std::string>(), c.request);
        }
    }
    // A body that is not JSON, and one with invalid UTF-8 inside a string (read as U+FFFD).
    node.answer("<html>bad gateway</html>", 502);
    // A 502 with an HTML body: the body is not JSON, so the call fails with a parse error.
    auto parse = client.state_get_metadata();
    node.request();
    ASSERT_FALSE(parse.has_value());
    EXPECT_EQ(parse.error().message().rfind("JSON-RPC response parse error: ", 0), 0u);
    // A result of 2 MB of nested arrays: an error naming the depth, never a crash.
    node.answer(R"({"jsonrpc":"2.0","id":0,"result":)" + std::string(1000000, '[') +
                std::string(1000000, ']') + "}");
    auto deep = client.state_get_metadata();
    node.request();
    ASSERT_FALSE(deep.has_value());
    // The error names a limit of 64 levels, far below the million brackets sent.
    EXPECT_EQ(deep.error().message(),
              "JSON-RPC response parse error: JSON nested deeper than 64 levels");
    const std::string prefix = R"({"error":{"code":1,"message":"a)";
    // The body is built byte by byte so that the lone 0xff, which is not valid UTF-8, sits inside
    // the message string between "a" and "b".
    Bytes body(prefix.begin(), prefix.end());
    body.push_back(0xff);
    for (char ch : std::string(R"(b"}})"))
        body.push_back(static_cast<std::uint8_t>(ch));
    node.answer_bytes(body);
    auto lossy = client.state_get_metadata();
    node.request();
    // The error code 1 from the body is kept as given, and the bad byte appears as its UTF-8
    // replacement bytes EF BF BD.
    EXPECT_EQ(lossy.error().message(),
              "RPC error 1: a\xef\xbf\xbd"
              "b");
}

// HttpTransport takes a per-exchange deadline and a body size cap; 1u << 20 is 1,048,576 bytes.
TEST(SubstrateRpc, HttpExchangesHaveADeadlineAndASizeCap) {
    ScriptedNode node;
    HttpTransport slow(node.url(), {300ms, 1u << 20});
    // With the third argument the answer arrives after the 300 ms deadline, so the call must fail
    // with a send error well inside 2 s.
    node.answer(ok("0x"), 200, 3000);
    const auto start = std::chrono::steady_clock::now();
    auto late = slow.send_request("state_getMetadata", std::nullopt);
    ASSERT_FALSE(late.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(late.error().message().rfind("HTTP send error: ", 0), 0u) << late.error().message();
    // The late request is still recorded and must be taken off before the next exchange.
    node.request();

    HttpTransport capped(node.url(), {10s, 1024});
    // 4096 hex digits make a body of more than 4 KiB, above the 1024-byte cap, so reading the body
    // fails.
    node.answer(ok("0x" + std::string(4096, 'a')));
    auto big = capped.send_request("state_getMetadata", std::nullopt);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().message().rfind("HTTP body read error: ", 0), 0u)
        << big.error().message();
    node.request();
    // The default total timeout for HTTP exchanges is 120 s.
    EXPECT_EQ(kHttpTotalTimeout, 120s);
}

}  // namespace
