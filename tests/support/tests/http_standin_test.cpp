// The stand-in node base answers HTTP POST JSON-RPC on its WebSocket port, with fault switches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora_net/net.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/scratch_dir.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_test/tls.hpp"

namespace {

using velmora_test::StandIn;

// The single request body. The "requests" command lists the bodies received as a JSON array, so
// this exact string is what it must echo back.
const std::string kRequest =
    R"({"id":1,"jsonrpc":"2.0","method":"statement_submit","params":["0x00"]})";

// `total` bounds the whole exchange. The silent case shortens it so its time-out comes quickly.
auto post(const std::string& url, std::chrono::milliseconds total = std::chrono::seconds(20)) {
    velmora_net::HttpOptions options;
    options.total_timeout = total;
    return velmora_net::http_post(url, kRequest, {{"Content-Type", "application/json"}}, options);
}

TEST(StandInHttp, AnswersPostAndRecordsBodies) {
    StandIn node("statement-store/node.mjs");
    EXPECT_TRUE(node.http_url().starts_with("http://127.0.0.1:"));
    auto r = post(node.http_url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    auto reply = nlohmann::json::parse(r->body);
    EXPECT_EQ(reply["id"], 1);
    EXPECT_TRUE(reply.contains("result") || reply.contains("error")) << r->body;
    EXPECT_EQ(node.command("requests"), "requests " + nlohmann::json::array({kRequest}).dump());
    node.command("clear");
    EXPECT_EQ(node.command("requests"), "requests []");
}

TEST(StandInHttp, FaultSwitches) {
    StandIn node("statement-store/node.mjs");
    struct Case {
        const char* fault;
        bool ok;
        int status;
        std::string body_start;
    };
    // For "close" and "oversized" the client returns an error instead of a reply, so status and
    // body are not checked.
    const Case cases[] = {
        {"status 500", true, 500, "<!DOCTYPE html>"},
        {"status 503", true, 503, "<!DOCTYPE html>"},
        {"malformed", true, 200, R"({"jsonrpc":"2.0","id":1,"result":)"},
        {"error", true, 200, R"({"jsonrpc":"2.0","id":1,"error")"},
        {"badutf8", true, 200, "{\xff\xfe}"},
        {"reply {\"result\":5}", true, 200, R"({"result":5})"},
        {"close", false, 0, ""},
        {"oversized", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        node.command(std::string("fault ") + c.fault);
        auto r = post(node.http_url());
        ASSERT_EQ(bool(r), c.ok) << (r ? r->body.substr(0, 80) : r.error().message());
        if (r) {
            EXPECT_EQ(r->status, c.status);
            EXPECT_TRUE(r->body.starts_with(c.body_start)) << r->body.substr(0, 80);
        } else if (std::string(c.fault) == "oversized") {
            EXPECT_EQ(r.error().kind, velmora_net::NetError::Kind::TooLarge);
        }
        // The switch-off uses the fault's first word: "status 500" sends "fault status off" and
        // "reply {...}" sends "fault reply off". That way each case starts without the previous
        // fault.
        std::string name = c.fault;
        node.command("fault " + name.substr(0, name.find(' ')) + " off");
    }

    // Kept out of the table because it needs a short limit and a check of timed_out instead of the
    // error kind.
    node.command("fault silent");
    auto silent = post(node.http_url(), std::chrono::milliseconds(700));
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().timed_out);
    node.command("fault silent off");

    node.command("fault refuse");
    auto refused = post(node.http_url());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, velmora_net::NetError::Kind::Connect);
    node.command("fault refuse off");
    // A plain post succeeding proves that no switch was left on.
    EXPECT_TRUE(post(node.http_url()));
}

TEST(StandInHttp, ServesHttpsWithTheTestCa) {
    const velmora_test::ScratchDir folder("standin-http-tls");
    auto certs = velmora_test::make_test_certificates(folder.path().string());
    // tls=true makes the URLs use localhost, the only name the certificate carries.
    StandIn node("statement-store/node.mjs", {"--tls", certs.cert_file, certs.key_file}, true);
    EXPECT_TRUE(node.http_url().starts_with("https://localhost:"));
    velmora_test::ScopedEnv ca("SSL_CERT_FILE", certs.ca_file);
    auto r = post(node.http_url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
}

}  // namespace
