// The People-chain JSON-RPC operations against a stand-in node's HTTP side: exact request texts,
// every reading of a reply, and the endpoint walks of both modules over the HTTP fault switches.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_chain_core/endpoints.hpp"
#include "velmora_chain_core/identity.hpp"
#include "velmora_chain_core/registration.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/standin.hpp"

namespace {

using namespace velmora_chain_core;
using namespace velmora_chain_core::registration;
using velmora_test::ScopedEnv;
using velmora_test::StandIn;

// Any result as one text: the error, or a short rendering of the value.
template <class T>
std::string text_of(const Result<T>& r, std::function<std::string(const T&)> show) {
    // A success becomes "ok:" plus the rendered value, so both outcomes of any operation compare
    // as one string.
    return r ? "ok:" + show(*r) : r.error();
}

// Renders the hash as hex without a 0x prefix, which is why success rows expect "ok:" followed
// directly by the hex.
std::string hash_text(const Hash& h) {
    return velmora_test::hex(h);
}

// Each test starts its own node and points the PaseoPeopleNext RPC setting at it, so both the
// URL-based and the chain-based calls reach the same node.
class ScriptedNode : public ::testing::Test {
  protected:
    StandIn node{"statement-store/node.mjs"};
    // Declared after node because members are built in declaration order, so the node must exist
    // before its URL is read here.
    ScopedEnv env{kPaseoPeopleNextRpcVar, node.http_url()};

    // Sends the node a command that sets the text it returns to HTTP requests; the loop below sets
    // it again before each case.
    void reply(const std::string& text) { node.command("fault reply " + text); }
    // The node answers "requests" with a word, a space and a JSON array of request bodies; the
    // array is parsed, and the record is then cleared so the next read holds only new requests.
    std::vector<std::string> requests() {
        const auto line = node.command("requests");
        auto out =
            nlohmann::json::parse(line.substr(line.find(' ') + 1)).get<std::vector<std::string>>();
        node.command("clear");
        return out;
    }
};

TEST_F(ScriptedNode, RequestTextsAreExact) {
    const auto url = node.http_url();
    // One valid 32-byte hash reply serves every call; only the request texts matter here, so the
    // results are discarded.
    reply(R"({"result":"0x)" + std::string(64, '1') + R"("})");
    (void)query_genesis_hash_at(url);
    (void)query_block_hash(std::nullopt, ChainId::PaseoPeopleNext);
    (void)query_block_hash(7, ChainId::PaseoPeopleNext);
    (void)query_raw_metadata_at(url);
    (void)query_runtime_version(ChainId::PaseoPeopleNext);
    (void)query_storage("0xab", ChainId::PaseoPeopleNext);
    (void)submit_extrinsic_at(url, "0x01");
    // Copies the 32 bytes decoded from the hex text into the fixed-size array that the key-based
    // nonce query takes.
    std::array<std::uint8_t, 32> alice = {};
    for (std::size_t i = 0; i < 32; ++i)
        alice[i] = velmora_test::unhex(
            "d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d")[i];
    (void)query_account_nonce_at_pubkey(url, alice);
    // Each call sends exactly one request, in call order. Genesis asks for block 0, a block query
    // with no number sends empty params, and the key-based nonce query sends the account as an
    // address text rather than as hex.
    EXPECT_EQ(
        requests(),
        (std::vector<std::string>{
            R"({"id":1,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[0]})",
            R"({"id":1,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[]})",
            R"({"id":1,"jsonrpc":"2.0","method":"chain_getBlockHash","params":[7]})",
            R"({"id":1,"jsonrpc":"2.0","method":"state_getMetadata","params":[]})",
            R"({"id":1,"jsonrpc":"2.0","method":"state_getRuntimeVersion","params":[]})",
            R"({"id":1,"jsonrpc":"2.0","method":"state_getStorage","params":["0xab"]})",
            R"({"id":1,"jsonrpc":"2.0","method":"author_submitExtrinsic","params":["0x01"]})",
            R"({"id":1,"jsonrpc":"2.0","method":"system_accountNextIndex","params":["5GrwvaEF5zXb26Fz9rcQpDWS57CtERHpNehXCPcNoHGKutQY"]})",
        }));
}

TEST_F(ScriptedNode, RepliesReadAsEachOperationSays) {
    const auto url = node.http_url();
    const auto h32 = std::string(64, 'a');
    const auto h31 = std::string(62, 'a');
    // Each lambda runs one operation and renders its outcome with text_of, so a table row needs
    // only an operation, a reply and one expected text.
    auto genesis = [&] { return text_of<Hash>(query_genesis_hash_at(url), hash_text); };
    auto block = [&] {
        return text_of<Hash>(query_block_hash(0, ChainId::PaseoPeopleNext), hash_text);
    };
    auto submit_at = [&] { return text_of<Hash>(submit_extrinsic_at(url, "0x00"), hash_text); };
    // The chain-based submit returns the result text as received, with no hex or length check,
    // unlike submit_extrinsic_at.
    auto submit = [&] {
        return text_of<std::string>(submit_extrinsic("0x00", ChainId::PaseoPeopleNext),
                                    [](const std::string& s) { return s; });
    };
    auto metadata = [&] {
        return text_of<Bytes>(query_raw_metadata_at(url),
                              [](const Bytes& b) { return velmora_test::hex(b); });
    };
    auto nonce = [&] {
        // The account text "x" is never validated here; only the reply decides the outcome.
        return text_of<std::uint32_t>(query_account_nonce_at(url, "x"),
                                      [](std::uint32_t n) { return std::to_string(n); });
    };
    auto version = [&] {
        return text_of<RuntimeVersion>(query_runtime_version_at(url), [](const RuntimeVersion& v) {
            return std::to_string(v.spec_version) + "/" + std::to_string(v.transaction_version);
        });
    };
    // Storage values come back as text: a string result verbatim, and any other JSON as its dump,
    // as "ok:5" shows.
    auto storage = [&] {
        return text_of<std::optional<std::string>>(
            query_storage("0x00", ChainId::PaseoPeopleNext),
            [](const std::optional<std::string>& v) { return v ? *v : "none"; });
    };
    struct Case {
        std::function<std::string()> op;
        std::string reply;
        std::string expected;
    };
    // The table fixes these rules. Hashes must decode to exactly 32 bytes, and a missing or
    // errored result both read as "no result". The nonce and version fields must be non-negative
    // integers, so 7.0, -1 and "5" are rejected, while values above 32 bits are reported. For
    // storage, a missing result is no value, but an error field is an error.
    const std::vector<Case> cases = {
        {genesis, R"({"result":"0x)" + h32 + R"("})", "ok:" + h32},
        {genesis, R"({"result":"0x)" + h31 + R"("})", "genesis hash wrong length: 31"},
        {genesis, R"({"result":null})", "no result in getBlockHash"},
        {genesis, R"({"error":{"code":1}})", "no result in getBlockHash"},
        {genesis, R"({"result":"0xzz"})", "invalid hex in genesis block hash"},
        {block, R"({"result":"0x)" + h31 + R"("})", "block hash wrong length: 31"},
        {block, R"({"result":"0xa"})", "invalid hex in block hash"},
        {submit_at, R"({"error":{"code":1010,"message":"Invalid Transaction"}})",
         R"(extrinsic submission failed: {"code":1010,"message":"Invalid Transaction"})"},
        {submit_at, R"({"error":null,"result":"0x)" + h32 + R"("})",
         "extrinsic submission failed: null"},
        {submit_at, R"({"jsonrpc":"2.0"})", "no result hash in submit response"},
        {submit_at, R"({"result":"0xq"})", "invalid hex in tx hash: 0xq"},
        {submit_at, R"({"result":"0x)" + h31 + R"("})", "tx hash wrong length: 31"},
        {submit, R"({"result":"0xnot-checked"})", "ok:0xnot-checked"},
        // Mended: a reply without a hash is no proof of a submission.
        {submit, R"({"jsonrpc":"2.0"})", "no result hash in submit response"},
        {submit, R"({"error":{"code":1010}})", R"(extrinsic submission failed: {"code":1010})"},
        {metadata, R"({"result":"0x6d657461"})", "ok:6d657461"},
        {metadata, R"({"result":"0x"})", "ok:"},
        {metadata, R"({"error":{"code":1}})", "no result in getMetadata"},
        {metadata, R"({"result":"0x123"})", "invalid hex in metadata"},
        {metadata, "<html>", "parse metadata: "},
        {nonce, R"({"result":64})", "ok:64"},
        {nonce, R"({"result":7.0})", "no result in accountNextIndex"},
        {nonce, R"({"result":-1})", "no result in accountNextIndex"},
        {nonce, R"({"result":"5"})", "no result in accountNextIndex"},
        // Mended: too large for 32 bits is an error, not cut.
        {nonce, R"({"result":4294967296})", "nonce does not fit 32 bits: 4294967296"},
        {nonce, "[", "parse nonce response: "},
        {version, R"({"result":{"specVersion":1000,"transactionVersion":1}})", "ok:1000/1"},
        {version, R"({"result":{"transactionVersion":1}})", "no specVersion"},
        {version, R"({"result":{"specVersion":-1,"transactionVersion":1}})", "no specVersion"},
        {version, R"({"result":{"specVersion":7.0,"transactionVersion":1}})", "no specVersion"},
        {version, R"({"result":{"specVersion":1}})", "no transactionVersion"},
        {version, R"({"result":{"specVersion":4294967296,"transactionVersion":1}})",
         "specVersion does not fit 32 bits: 4294967296"},
        {version, R"({"error":{"code":1}})", "no result in getRuntimeVersion"},
        {version, R"({"result":5})", "no specVersion"},
        {storage, R"({"result":null})", "ok:none"},
        {storage, R"({"jsonrpc":"2.0"})", "ok:none"},
        {storage, R"({"result":"0xabc"})", "ok:0xabc"},
        {storage, R"({"result":5})", "ok:5"},
        // Mended: an error reply is an error, never "no value".
        {storage, R"({"error":{"code":-32000,"message":"x"}})",
         R"(JSON-RPC error from node: {"code":-32000,"message":"x"})"},
        {storage, R"({"error":null})", "JSON-RPC error from node: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        reply(c.reply);
        const auto got = c.op();
        // An expected text ending in ": " is a prefix, because the JSON parser's message follows
        // and is not fixed.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
}

// Each of these fails before any request is sent, which the empty request record at the end
// proves.
TEST_F(ScriptedNode, ChainChecksSendNothing) {
    // Metadata and runtime version need the chain's own HTTP endpoint, and the error names the
    // chain, even for PolkadotPeople.
    EXPECT_EQ(query_raw_metadata(ChainId::Polkadot).error(), "no HTTP endpoint for chain Polkadot");
    EXPECT_EQ(query_runtime_version(ChainId::PolkadotPeople).error(),
              "no HTTP endpoint for chain PolkadotPeople");
    // Storage and nonce queries for chains without endpoints report only the general
    // kAllEndpointsFailed text.
    EXPECT_EQ(query_storage("0x00", ChainId::Polkadot).error(), kAllEndpointsFailed);
    EXPECT_EQ(query_account_nonce("x", ChainId::Paseo).error(), kAllEndpointsFailed);
    EXPECT_TRUE(requests().empty());
}

// Both walks over the HTTP faults: which endpoint decides, and the texts when none does.
TEST(EndpointWalk, FaultSwitchesDecideOrFallThrough) {
    StandIn first("statement-store/node.mjs");
    StandIn second("statement-store/node.mjs");
    // The second node always answers with a hash of '2' characters, so finding "0x2222" in a reply
    // shows the walk reached it.
    second.command(R"(fault reply {"result":"0x)" + std::string(64, '2') + R"("})");
    const std::string a = first.http_url(), b = second.http_url();
    struct Case {
        std::string fault;     // on the first node
        bool falls_through;    // the second node answers
        std::string identity;  // the identity walk's failure record for the first, if any
    };
    // Transport faults (refused connection, early close, oversized or non-UTF-8 body) move on to
    // the next endpoint. An HTTP error status, a malformed body or an error reply is returned as
    // the first node's answer.
    const std::vector<Case> cases = {
        {"refuse", true, a + " request error: "},
        {"close", true, a + " read error: "},
        {"oversized", true, a + " read error: "},
        {"badutf8", true, a + " non-UTF8 response: invalid utf-8 sequence from index 1"},
        {"status 503", false, ""},
        {"status 500", false, ""},
        {"malformed", false, ""},
        {"error", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        first.command("fault " + c.fault);
        // Both walks get the same endpoints and body, and the check below requires them to return
        // the same text in every case.
        auto reg = http_rpc({a, b}, "{}");
        auto id = identity::http_transport({a, b}, "{}");
        ASSERT_TRUE(reg) << reg.error();
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(reg->find("\"0x2222") != std::string::npos, c.falls_through) << *reg;
        EXPECT_EQ(*id, *reg);
        if (c.falls_through) {
            // With the second gone too, the failures are reported in endpoint order.
            auto lone = identity::http_transport({a}, "{}");
            ASSERT_FALSE(lone);
            EXPECT_TRUE(lone.error().starts_with(
                "all RPC endpoints failed for identity resolution: " + c.identity))
                << lone.error();
            // With the same single endpoint, the registration walk reports only
            // kAllEndpointsFailed, with no per-endpoint detail.
            EXPECT_EQ(http_rpc({a}, "{}").error(), kAllEndpointsFailed);
        }
        // Turns the fault off by its first word, so "status 503" is cleared with "fault status
        // off".
        first.command("fault " + c.fault.substr(0, c.fault.find(' ')) + " off");
    }
    // With both nodes refusing, both failures must appear in endpoint order: a first, then b after
    // "; ".
    first.command("fault refuse");
    second.command("fault refuse");
    auto both = identity::http_transport({a, b}, "{}");
    ASSERT_FALSE(both);
    EXPECT_TRUE(both.error().starts_with("all RPC endpoints failed for identity resolution: " + a +
                                         " request error: "))
        << both.error();
    EXPECT_NE(both.error().find("; " + b + " request error: "), std::string::npos) << both.error();
    // An address that does not parse fails like an unreachable one.
    EXPECT_TRUE(identity::http_transport({"not a url", b}, "{}")
                    .error()
                    .starts_with("all RPC endpoints failed for identity resolution: not a url "
                                 "request error: "));
}

}  // namespace

namespace {

// Slow (about 30 s): a node that answers after the request deadline.
TEST(RequestDeadline, SlowNodeFailsAtThirtySeconds) {
    StandIn node("statement-store/node.mjs");
    node.command("fault delay 40000");
    const auto start = std::chrono::steady_clock::now();
    // The node delays its reply by 40000 ms, longer than the request deadline, so the call gives
    // up first.
    auto r = query_genesis_hash_at(node.http_url());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    // A timeout is reported with the same generic text as any other endpoint failure.
    EXPECT_EQ(r.error(), kAllEndpointsFailed);
    // The 29 to 39 s window brackets a 30 s deadline with slack for start-up and scheduling, and
    // stays below the node's delay, so waiting for the late reply would fail the check.
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(39));
}

}  // namespace
