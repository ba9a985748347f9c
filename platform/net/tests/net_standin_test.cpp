/*
 * Tests the URL parser, the WebSocket client, TLS trust, HTTP POST and the deadline-bound resolver
 * against scripted node peers. Each peer runs as a child process and prints its listening port on
 * its first line of output. The TLS tests share one set of certificates made once per process, and
 * they choose the trusted CA through SSL_CERT_FILE with ScopedEnv. The resolver tests run the
 * dns_probe program as a child with the delay library preloaded and parse its one-line result, so
 * an abandoned lookup lives only in that child.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "velmora_net/net.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/process.hpp"
#include "velmora_test/tls.hpp"

namespace {

using namespace std::chrono_literals;
using velmora_net::NetError;
using velmora_net::WebSocket;
using velmora_net::WsMessage;
using velmora_net::WsOptions;
using Clock = std::chrono::steady_clock;

// A scripted peer (node, built-in modules only) listening on 127.0.0.1.
struct Peer {
    // Held through a pointer so a test can end the peer early with kill and then reuse its port
    // number as a closed port.
    std::unique_ptr<velmora_test::BackgroundProcess> process;
    std::string port;

    // Appends the mode and its arguments after the script path. The constructor throws if no port
    // line arrives within 10 s, which fails the test that built the peer.
    explicit Peer(std::vector<std::string> args) {
        std::vector<std::string> argv = {
            "node", std::string(VELMORA_SOURCE_ROOT) + "/platform/net/tests/peer.mjs"};
        argv.insert(argv.end(), args.begin(), args.end());
        process = std::make_unique<velmora_test::BackgroundProcess>(argv);
        auto line = process->read_line(10s);
        if (!line) throw std::runtime_error("peer did not start");
        port = *line;
    }
    std::string url(const std::string& scheme, const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + port + "/rpc";
    }
};

using velmora_test::ScopedEnv;

// Made on first use and kept for the life of the process; the folder name carries the pid so
// concurrent test processes get separate files.
const velmora_test::TestCertificates& certificates() {
    static const auto certs = velmora_test::make_test_certificates(
        (std::filesystem::temp_directory_path() / ("velmora-net-test-" + std::to_string(getpid())))
            .string());
    return certs;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(UrlTest, ParsesTheAddressesTheClientsUse) {
    struct Case {
        std::string text;
        std::string scheme, host;
        std::optional<std::uint16_t> port;
        std::string target;
        std::uint16_t effective;
    };
    const Case cases[] = {
        {"wss://node.example/ws", "wss", "node.example", std::nullopt, "/ws", 443},
        {"ws://127.0.0.1:9944", "ws", "127.0.0.1", 9944, "/", 9944},
        {"HTTPS://Host.Example:8443/a/b?x=1#frag", "https", "host.example", 8443, "/a/b?x=1", 8443},
        {"http://user:pw@h?q", "http", "h", std::nullopt, "/?q", 80},
        {"ws://[::1]:80/x", "ws", "::1", 80, "/x", 80},
        {"ws:///path", "ws", "", std::nullopt, "/path", 80},
    };
    for (const auto& c : cases) {
        auto url = velmora_net::parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        EXPECT_EQ(url->effective_port(), c.effective) << c.text;
    }
    // Each input fails a different check: no "://", unsupported scheme, port above 65535, trailing
    // characters in the port, unclosed bracket, and a space.
    for (const char* bad :
         {"node.example", "ftp://x", "ws://h:99999", "ws://h:12a", "ws://[::1", "ws://a b"}) {
        EXPECT_FALSE(velmora_net::parse_url(bad)) << bad;
    }
}

TEST(WebSocketTest, ExchangesMessagesAndAnswersPings) {
    Peer echo({"ws-echo"});
    auto ws = WebSocket::connect(echo.url("ws"));
    ASSERT_TRUE(ws) << ws.error().message();
    ASSERT_TRUE(ws->send_text("{\"id\":1}"));
    auto msg = ws->read();
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->kind, WsMessage::Kind::Text);
    EXPECT_EQ(msg->data, "{\"id\":1}");
    // The explicit length 2 keeps the leading NUL byte, which a plain C-string constructor would
    // stop at.
    ASSERT_TRUE(ws->send_binary(std::string("\x00\xff", 2)));
    msg = ws->read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->kind, WsMessage::Kind::Binary);
    EXPECT_EQ(msg->data, std::string("\x00\xff", 2));
    // A message larger than one read chunk arrives whole.
    std::string large(300000, 'q');
    ASSERT_TRUE(ws->send_text(large));
    msg = ws->read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->data, large);

    Peer pinger({"ws-ping"});
    auto ws2 = WebSocket::connect(pinger.url("ws"));
    ASSERT_TRUE(ws2);
    ASSERT_TRUE(ws2->send_text("go"));
    // The peer pings with "hello"; our automatic pong comes back to us as "pong:hello".
    msg = ws2->read();
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->data, "pong:hello");
    // The pong is checked both by its echoed payload and by the client's ping counter.
    EXPECT_EQ(ws2->pings_received(), 1u);
}

TEST(WebSocketTest, ReadTimeoutKeepsTheConnectionAndLosesNothing) {
    // The peer answers 1500 ms after the request, so with a 400 ms read timeout about three reads
    // time out first, at roughly 400, 800 and 1200 ms.
    Peer delayed({"ws-delay", "1500"});
    auto ws = WebSocket::connect(delayed.url("ws"));
    ASSERT_TRUE(ws);
    ws->set_read_timeout(400ms);
    ASSERT_TRUE(ws->send_text("later"));
    int timeouts = 0;
    auto start = Clock::now();
    // Every timed-out read must leave the socket usable, and the delayed message must still arrive
    // intact; the limit of 10 stops a read that never ends.
    for (;;) {
        auto msg = ws->read();
        if (msg) {
            EXPECT_EQ(msg->data, "later");
            break;
        }
        ASSERT_EQ(msg.error().kind, NetError::Kind::Timeout) << msg.error().message();
        EXPECT_TRUE(msg.error().timed_out);
        ASSERT_LT(++timeouts, 10);
    }
    // At least 2, not 3, leaves room for scheduling delays.
    EXPECT_GE(timeouts, 2);
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST(WebSocketTest, SilentPeersFailWithinTheirDeadlines) {
    Peer silent({"ws-silent"});
    WsOptions options;
    options.read_timeout = 300ms;
    auto ws = WebSocket::connect(silent.url("ws"), options);
    ASSERT_TRUE(ws);
    auto start = Clock::now();
    auto msg = ws->read();
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().kind, NetError::Kind::Timeout);
    EXPECT_LT(seconds_since(start), 3.0);

    // A TCP peer that never answers the upgrade request: the handshake deadline ends it.
    Peer mute({"tcp-silent"});
    // options still carries the 300 ms read timeout, so only the handshake deadline is new here.
    options.handshake_timeout = 500ms;
    start = Clock::now();
    auto hs = WebSocket::connect(mute.url("ws"), options);
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error().kind, NetError::Kind::Handshake);
    EXPECT_TRUE(hs.error().timed_out);
    EXPECT_LT(seconds_since(start), 4.0);

    // The same over TLS: the TLS handshake never completes.
    start = Clock::now();
    // Under wss the TLS handshake comes before the upgrade request, so the same silent peer fails
    // as Tls, not Handshake.
    hs = WebSocket::connect(mute.url("wss", "localhost"), options);
    ASSERT_FALSE(hs);
    EXPECT_EQ(hs.error().kind, NetError::Kind::Tls);
    EXPECT_TRUE(hs.error().timed_out);
    EXPECT_LT(seconds_since(start), 4.0);
}

TEST(WebSocketTest, OversizedMessageFailsNamingItsSize) {
    struct Case {
        std::size_t sent, limit;
        bool ok;
    };
    // Exactly at the limit passes, one byte over fails, and 16 MiB plus one fails at a 16 MiB
    // limit; each failure must report the full size sent.
    for (const Case c : {Case{1000, 1000, true}, Case{1001, 1000, false},
                         Case{(16u << 20) + 1, 16u << 20, false}}) {
        Peer big({"ws-big", std::to_string(c.sent)});
        WsOptions options;
        options.max_message_size = c.limit;
        auto ws = WebSocket::connect(big.url("ws"), options);
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->send_text("x"));
        auto msg = ws->read();
        if (c.ok) {
            ASSERT_TRUE(msg) << msg.error().message();
            EXPECT_EQ(msg->data.size(), c.sent);
        } else {
            ASSERT_FALSE(msg);
            EXPECT_EQ(msg.error().kind, NetError::Kind::TooLarge);
            EXPECT_EQ(msg.error().size, c.sent);
        }
    }
}

TEST(WebSocketTest, PeerCloseAndRefusedConnection) {
    Peer closer({"ws-close"});
    auto ws = WebSocket::connect(closer.url("ws"));
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text("x"));
    auto msg = ws->read();
    ASSERT_FALSE(msg);
    ASSERT_EQ(msg.error().kind, NetError::Kind::Closed);
    ASSERT_TRUE(msg.error().close);
    EXPECT_EQ(msg.error().close->code, 4000);
    EXPECT_EQ(msg.error().close->reason, "bye");

    // A port nobody listens on (the closed peer's, after it is gone).
    std::string url = closer.url("ws");
    // With the peer gone nothing listens on that port, so the connect is refused at once and the
    // error is not marked timed_out.
    closer.process->kill();
    auto refused = WebSocket::connect(url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NetError::Kind::Connect);
    EXPECT_FALSE(refused.error().timed_out);

    // An http URL parses but is not a WebSocket scheme, and "not a url" lacks "://"; both are
    // InvalidUrl.
    for (const char* bad : {"http://127.0.0.1:1/", "not a url"}) {
        auto r = WebSocket::connect(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, NetError::Kind::InvalidUrl) << bad;
    }
    auto nohost = WebSocket::connect("ws:///x");
    ASSERT_FALSE(nohost);
    EXPECT_EQ(nohost.error().kind, NetError::Kind::NoHost);
}

TEST(WebSocketTest, RedirectsFollowedOnlyWithinTheLimit) {
    Peer echo({"ws-echo"});
    Peer redirect({"ws-redirect", echo.port});
    WsOptions options;
    // With default options the redirect is not followed and the connect fails as a handshake
    // error.
    auto refused = WebSocket::connect(redirect.url("ws"), options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NetError::Kind::Handshake);

    options.max_redirects = 3;
    auto ws = WebSocket::connect(redirect.url("ws"), options);
    ASSERT_TRUE(ws) << ws.error().message();
    // url() reports the address finally reached, not the one first requested.
    EXPECT_EQ(ws->url(), "ws://127.0.0.1:" + echo.port + "/moved");
    ASSERT_TRUE(ws->send_text("hi"));
    auto msg = ws->read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->data, "hi");
}

TEST(WebSocketTest, EndlessFrameIsRefusedAtItsHeader) {
    Peer endless({"ws-endless"});
    WsOptions options;
    // The 20 s read timeout is far above the 5 s bound below, so a pass shows the frame was
    // refused from its announced length and not by waiting for its data.
    options.max_frame_size = 1 << 20;
    options.read_timeout = 20s;
    auto ws = WebSocket::connect(endless.url("ws"), options);
    ASSERT_TRUE(ws) << ws.error().message();
    ASSERT_TRUE(ws->send_text("go"));
    const auto start = Clock::now();
    auto msg = ws->read();
    ASSERT_FALSE(msg);
    EXPECT_EQ(msg.error().kind, NetError::Kind::TooLarge) << msg.error().message();
    EXPECT_EQ(msg.error().size, (1u << 20) + 1);
    EXPECT_LT(seconds_since(start), 5.0);  // long before the read time-out
}

TEST(TlsTest, RedirectLeavingTlsIsRefused) {
    const auto& certs = certificates();
    Peer plain({"ws-echo"});
    // The TLS peer redirects to a plain ws echo peer; the downgrade is refused even with redirects
    // allowed, and the message names the target.
    Peer secure({"ws-redirect", plain.port, "--tls", certs.cert_file, certs.key_file});
    ScopedEnv env("SSL_CERT_FILE", certs.ca_file);
    WsOptions options;
    options.max_redirects = 3;
    auto ws = WebSocket::connect(secure.url("wss", "localhost"), options);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, NetError::Kind::Handshake);
    EXPECT_EQ(ws.error().message(),
              "redirect to ws://127.0.0.1:" + plain.port + "/moved refused: it leaves TLS");
}

TEST(TlsTest, PeerIsTrustedOnlyThroughItsCaAndHostName) {
    const auto& certs = certificates();
    Peer secure({"ws-echo", "--tls", certs.cert_file, certs.key_file});
    {
        // The system store does not know the test CA.
        ScopedEnv env("SSL_CERT_FILE", certs.cert_file + ".absent");
        auto ws = WebSocket::connect(secure.url("wss", "localhost"));
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error().kind, NetError::Kind::Tls);
        EXPECT_NE(ws.error().message().find("certificate"), std::string::npos)
            << ws.error().message();
    }
    ScopedEnv env("SSL_CERT_FILE", certs.ca_file);
    auto ws = WebSocket::connect(secure.url("wss", "localhost"));
    ASSERT_TRUE(ws) << ws.error().message();
    ASSERT_TRUE(ws->send_text("secret"));
    auto msg = ws->read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->data, "secret");
    // Closed before the next connection so that only one session to this peer is open at a time.
    ws->close();

    // Trusted CA, but the certificate does not name 127.0.0.1.
    auto wrong_name = WebSocket::connect(secure.url("wss", "127.0.0.1"));
    ASSERT_FALSE(wrong_name);
    EXPECT_EQ(wrong_name.error().kind, NetError::Kind::Tls);

    Peer https({"http-echo", "--tls", certs.cert_file, certs.key_file});
    auto r = velmora_net::http_post(https.url("https", "localhost"), "{}",
                                    {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    auto bad = velmora_net::http_post(https.url("https", "127.0.0.1"), "{}", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, NetError::Kind::Tls);
}

TEST(HttpTest, PostsAndReadsTheWholeResponse) {
    Peer echo({"http-echo"});
    auto r = velmora_net::http_post(echo.url("http"), "{\"jsonrpc\":\"2.0\"}",
                                    {{"Content-Type", "application/json"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    // The echo peer reports the body, the Content-Type and the target it received; "/rpc" comes
    // from Peer::url.
    EXPECT_EQ(
        r->body,
        R"({"body":"{\"jsonrpc\":\"2.0\"}","contentType":"application/json","target":"/rpc"})");

    Peer error({"http-error"});
    r = velmora_net::http_post(error.url("http"), "x", {});
    ASSERT_TRUE(r);
    // An HTTP 500 reply is a successful result that carries its status; only transport failures
    // come back as errors.
    EXPECT_EQ(r->status, 500);

    Peer big({"http-big", "5000"});
    velmora_net::HttpOptions options;
    // A body of exactly max_response_bytes is accepted, and one byte less of limit fails as
    // TooLarge.
    options.max_response_bytes = 5000;
    r = velmora_net::http_post(big.url("http"), "x", {}, options);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 5000u);
    options.max_response_bytes = 4999;
    r = velmora_net::http_post(big.url("http"), "x", {}, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NetError::Kind::TooLarge);
}

TEST(HttpTest, TruncatedBodyIsABodyError) {
    Peer truncated({"http-truncated"});
    auto r = velmora_net::http_post(truncated.url("http"), "x", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NetError::Kind::Body) << r.error().message();
    EXPECT_EQ(r.error().message(), "partial message");
}

// The probe connects once with a slow resolver preloaded; returns its line and wall time.
struct ProbeRun {
    // -2 marks output that could not be parsed; the probe itself prints -1 on success.
    int kind = -2;
    bool timed_out = false;
    double seconds = 0;
    std::string line;
};

// The shim under a name the loader can read: it splits LD_PRELOAD at spaces and colons, which the
// build folder's path may hold.
struct PreloadableShim {
    std::filesystem::path link = std::filesystem::temp_directory_path() /
                                 ("velmora-dns-shim-" + std::to_string(::getpid()) + ".so");
    PreloadableShim() {
        // Clears a link left by an earlier run with the same pid, since create_symlink fails if
        // the path already exists.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(VELMORA_DNS_SHIM, link);
    }
    ~PreloadableShim() { std::filesystem::remove(link); }
    PreloadableShim(const PreloadableShim&) = delete;
    PreloadableShim& operator=(const PreloadableShim&) = delete;
};

// LD_PRELOAD is set only in the child's environment, so this test process keeps the real resolver;
// the 60 s process timeout bounds a probe that hangs.
ProbeRun probe(const std::string& mode, const std::string& url, int timeout_ms, int delay_ms) {
    const PreloadableShim shim;
    velmora_test::ProcessOptions options;
    options.env["LD_PRELOAD"] = shim.link.string();
    options.env["VELMORA_TEST_DNS_DELAY_MS"] = std::to_string(delay_ms);
    options.timeout = 60s;
    const auto start = Clock::now();
    auto r = velmora_test::run_process({VELMORA_DNS_PROBE, mode, url, std::to_string(timeout_ms)},
                                       options);
    ProbeRun run;
    run.seconds = seconds_since(start);
    run.line = r.out;
    int timed_out = 0;
    // sscanf may already have filled kind before failing on the second field, so kind is reset to
    // -2.
    if (std::sscanf(r.out.c_str(), "%d %d", &run.kind, &timed_out) != 2) run.kind = -2;
    run.timed_out = timed_out != 0;
    return run;
}

// The lower bound of 1.4 s shows the client waited until its deadline; the upper bound of 2.5 s
// shows that neither the connect nor the child's exit waited for the 30 s lookup.
TEST(ResolverTest, SlowResolverCannotOutlastTheConnectTimeout) {
    // The resolver answers after 30 s; the connection gives up at 1.5 s, and the process exits
    // without waiting for the abandoned lookup.
    for (const std::string mode : {"ws", "http"}) {
        SCOPED_TRACE(mode);
        // The host ends in ".slow.test", so the preloaded library delays it and then answers with
        // 127.0.0.1.
        const std::string url =
            (mode == "ws" ? "ws" : "http") + std::string("://node.slow.test:9/");
        auto run = probe(mode, url, 1500, 30000);
        EXPECT_EQ(run.kind, static_cast<int>(NetError::Kind::Resolve)) << run.line;
        EXPECT_TRUE(run.timed_out) << run.line;
        EXPECT_GE(run.seconds, 1.4) << run.line;
        EXPECT_LT(run.seconds, 2.5) << run.line;
    }
}

TEST(ResolverTest, SlowAnswerWithinTheTimeoutIsUsed) {
    // Answered after 300 ms with 127.0.0.1, where nobody listens on port 9: the lookup result
    // reached the connect step.
    auto run = probe("ws", "ws://node.slow.test:9/", 5000, 300);
    EXPECT_EQ(run.kind, static_cast<int>(NetError::Kind::Connect)) << run.line;
    EXPECT_FALSE(run.timed_out) << run.line;
    // At least 0.3 s elapsed, which shows the delayed answer was awaited before connecting.
    EXPECT_GE(run.seconds, 0.3) << run.line;
}

TEST(HttpTest, SilentServerFailsAtTheTotalDeadline) {
    Peer silent({"http-silent"});
    velmora_net::HttpOptions options;
    // total_timeout bounds the whole request, so a peer that never responds fails as Read with
    // timed_out set.
    options.total_timeout = 500ms;
    auto start = Clock::now();
    auto r = velmora_net::http_post(silent.url("http"), "x", {}, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NetError::Kind::Read);
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_LT(seconds_since(start), 4.0);
}

}  // namespace
