// The statement-store transport against stand-in nodes: verdicts, the endpoint walk and every
// failure text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_test/tls.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace velmora_chain::statement_store::transport;
using namespace std::chrono_literals;
using ss_test::ScopedEnv;
using velmora_test::StandIn;
namespace enc = velmora_encoding::statement_store;

// Every failure of the whole endpoint walk starts with this text; the cases below append either
// "last failure: <endpoint>: <text>" or the reason no endpoint was tried.
const std::string kPrefix =
    "all statement store endpoints failed (override with COBREL_STATEMENT_STORE_WS_ENDPOINTS); ";

// Gives each test statements from one fixed signer (seed 7) on the topic "topic", so calls with
// the same data produce identical bytes.
class SubmitTest : public ::testing::Test {
  protected:
    std::vector<std::uint8_t> statement(std::string_view data) {
        return ss_test::signed_statement(signer_, enc::string_to_topic("topic"), data);
    }
    velmora_sr25519::Keypair signer_ = ss_test::keypair(7);
};

TEST_F(SubmitTest, NodeVerdicts) {
    StandIn node("statement-store/node.mjs");
    ScopedEnv env(kEndpointsVar, node.url());
    auto s = statement("hello");
    ASSERT_TRUE(rpc_submit(s));
    EXPECT_TRUE(rpc_submit(s)) << "a duplicate is known, which is success";
    EXPECT_EQ(node.command("count"), "count 1 0");

    auto forged = s;
    forged.back() ^= 1;  // the data no longer matches the signature
    EXPECT_EQ(rpc_submit(forged).error().message(), "statement rejected: badProof");
    // An Ed25519 proof is accepted the same way; the corrupted variant has one signature bit
    // flipped and is refused with badProof.
    EXPECT_TRUE(rpc_submit(ss_test::ed25519_statement(3, enc::string_to_topic("t"), "ed")));
    EXPECT_EQ(rpc_submit(ss_test::ed25519_statement(3, enc::string_to_topic("t"), "ed2", true))
                  .error()
                  .message(),
              "statement rejected: badProof");

    struct Case {
        std::string reply;
        std::optional<std::string> error;
    };
    // Each reply replaces the node's answer through "fault reply". Status strings are
    // case-sensitive: "ok" succeeds, while "OK" is rejected and "Known" reads as unknown. A
    // missing or numeric result gives an unexpected-result text. A JSON-RPC error field,
    // unparsable text and nesting past 64 levels are endpoint failures rather than verdicts, so
    // their texts carry the prefix and the node's URL.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":"ok"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":"OK"})", "statement rejected: OK"},
        {R"({"jsonrpc":"2.0","id":1,"result":{"status":"knownExpired"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{"status":"submitted"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{"status":"invalid","reason":"tooLarge"}})",
         "statement rejected: tooLarge"},
        {R"({"jsonrpc":"2.0","id":1,"result":{"status":"Known"}})", "statement rejected: unknown"},
        {R"({"jsonrpc":"2.0","id":1})", "unexpected statement_submit result: None"},
        {R"({"jsonrpc":"2.0","id":1,"result":1})",
         "unexpected statement_submit result: Some(Number(1))"},
        {R"({"id":1,"error":null,"result":"ok"})",
         kPrefix + "last failure: " + node.url() + ": RPC error: null"},
        {R"(not json)", kPrefix + "last failure: " + node.url() + ": parse response: "},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]"
         "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         kPrefix + "last failure: " + node.url() +
             ": parse response: JSON nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        node.command("fault reply " + c.reply);
        auto r = rpc_submit(s);
        if (!c.error) {
            EXPECT_TRUE(r) << c.reply << ": " << r.error().message();
        } else {
            // Only the prefix of the expected error is compared, since parse failures can continue
            // with the parser's own detail.
            ASSERT_FALSE(r) << c.reply;
            EXPECT_TRUE(r.error().message().starts_with(*c.error))
                << c.reply << " gave " << r.error().message();
        }
    }
}

TEST_F(SubmitTest, EndpointsTriedInOrderUntilOneDecides) {
    StandIn first("statement-store/node.mjs");
    StandIn second("statement-store/node.mjs");
    // Endpoints come as one comma-separated value and are tried from left to right.
    ScopedEnv env(kEndpointsVar, first.url() + "," + second.url());
    auto s = statement("two endpoints");

    // First refusing connections: the second one's answer counts.
    first.command("fault refuse on");
    ss_test::LogCapture log;
    ASSERT_TRUE(rpc_submit(s));
    EXPECT_EQ(second.command("count"), "count 1 0");
    // The refused connection is logged with the first endpoint's URL before the walk moves on to
    // the second.
    EXPECT_TRUE(log.contains("[ss] WS error for " + first.url() + ": TCP connect failed: "));

    // First answering with a rejection: final, the second is never asked.
    first.command("fault refuse off");
    // A rejection from a reachable node is a verdict. The walk stops there and returns it with
    // kind Rejected, even though the second node would have answered ok.
    first.command("fault reply {\"id\":1,\"result\":{\"status\":\"invalid\",\"reason\":\"nope\"}}");
    second.command("fault reply {\"id\":1,\"result\":\"ok\"}");
    EXPECT_EQ(rpc_submit(s).error().message(), "statement rejected: nope");
    EXPECT_EQ(rpc_submit(s).error().kind, Error::Kind::Rejected);

    // First answering a JSON-RPC error: the second is tried.
    first.command("fault reply off");
    // A JSON-RPC error counts as a failure of that endpoint, so the second node, still replying
    // ok, decides.
    first.command("fault error on");
    EXPECT_TRUE(rpc_submit(s));

    // Both refusing: the last endpoint's failure is named.
    first.command("fault refuse on");
    second.command("fault refuse on");
    // With both nodes refusing, the message names the second, the last one tried. last holds the
    // kind of its failure, Connect.
    auto r = rpc_submit(s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(kPrefix + "last failure: " + second.url() +
                                                ": TCP connect failed: "))
        << r.error().message();
    EXPECT_EQ(r.error().last, Error::Kind::Connect);
}

TEST_F(SubmitTest, EveryTransportFailureText) {
    // The certificate directory is named with the process id, so concurrent runs do not share
    // files.
    const auto certs = velmora_test::make_test_certificates(
        (std::filesystem::temp_directory_path() / ("ss-transport-" + std::to_string(getpid())))
            .string());
    StandIn node("statement-store/node.mjs");
    StandIn secure("statement-store/node.mjs", {"--tls", certs.cert_file, certs.key_file}, true);
    ScopedEnv no_ca("SSL_CERT_FILE", certs.ca_file + ".absent");
    const std::string req =
        R"({"id":1,"jsonrpc":"2.0","method":"statement_submit","params":["0x00"]})";
    struct Case {
        std::string fault;
        std::string endpoint;
        std::string prefix;
        Error::Kind kind = Error::Kind::Connect;
    };
    using K = Error::Kind;
    const std::string refused = "ws://127.0.0.1:1";
    const Case cases[] = {
        {"", "127.0.0.1:9944", "bad WS URL: "},
        {"", "ws://", "no host in endpoint"},
        {"", "ws://nonexistent.invalid:9944", "DNS resolve: "},
        {"", refused, "TCP connect failed: "},
        {"", secure.url(), "WS handshake failed: "},  // its CA is not trusted
        {"close", node.url(), "connection closed", K::Closed},
        {"oversized", node.url(), "WS response too large: 16777217 bytes (limit 16777216)",
         K::TooLarge},
        {"silent", node.url(), "WS read failed: ", K::Read},  // after the 10 s read time-out
        // Binary frames every 100 ms never answer: the wait still ends at the read time-out.
        {"drip", node.url(), "WS read failed: read timed out", K::Read},
    };
    for (const auto& c : cases) {
        // Each fault is switched off again after its case, so the next case starts with a normal
        // node.
        if (!c.fault.empty()) node.command("fault " + c.fault + " on");
        auto start = std::chrono::steady_clock::now();
        auto r = ws_request(c.endpoint, req);
        ASSERT_FALSE(r) << c.endpoint;
        EXPECT_TRUE(r.error().message().starts_with(c.prefix))
            << c.endpoint << " gave " << r.error().message();
        EXPECT_EQ(r.error().kind, c.kind) << c.endpoint;
        // Connect and Read failures must also carry the network error; other kinds are not checked
        // for it.
        if (c.kind == K::Connect || c.kind == K::Read) {
            EXPECT_TRUE(r.error().net) << c.endpoint;
        }
        // Every failure must arrive within 15 s, which bounds the silent and drip cases that wait
        // for the 10 s read time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        if (!c.fault.empty()) node.command("fault " + c.fault + " off");
    }
    // A node that pings first still gets its answer read; binary frames are skipped.
    node.command("fault ping on");
    auto r = ws_request(node.url(), req);
    ASSERT_TRUE(r) << r.error().message();
    // The node's reply to the proofless request contains noProof, which shows the real answer was
    // read after the ping.
    EXPECT_NE(r->find("noProof"), std::string::npos) << *r;

    ScopedEnv ca("SSL_CERT_FILE", certs.ca_file);
    ScopedEnv env(kEndpointsVar, secure.url());
    EXPECT_TRUE(rpc_submit(statement("over TLS")));
}

// A node flooding binary frames instead of its reply: every read finds a frame at once, yet the
// request ends at its read time-out, not when the node stops sending.
TEST_F(SubmitTest, FloodOfSkippedFramesEndsAtTheReadTimeOut) {
    StandIn node("statement-store/node.mjs", {"--fault", "flood"});
    const std::string req =
        R"({"id":1,"jsonrpc":"2.0","method":"statement_submit","params":["0x00"]})";
    RequestOptions options;
    // A 300 ms read time-out keeps the test short. Ending under 1 s shows that frames arriving at
    // once do not restart the wait.
    options.ws.read_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = ws_request(node.url(), req, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "WS read failed: read timed out");
    EXPECT_EQ(r.error().kind, Error::Kind::Read);
    EXPECT_TRUE(r.error().net);
    EXPECT_LT(took, 1s);
}

// A node answering with 2 MB of nested arrays: an error naming the depth, never a crash.
TEST_F(SubmitTest, DeeplyNestedReplyIsAnError) {
    StandIn node("statement-store/node.mjs", {"--fault", "deep"});
    ScopedEnv env(kEndpointsVar, node.url());
    auto r = rpc_submit(statement("deep"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kPrefix + "last failure: " + node.url() +
                                       ": parse response: JSON nested deeper than 64 levels");
    // The overall error is the all-endpoints one, while last records the kind of the final
    // endpoint's failure, Json.
    EXPECT_EQ(r.error().last, Error::Kind::Json);
}

}  // namespace
