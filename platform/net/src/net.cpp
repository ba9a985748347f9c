// The one translation unit that includes Asio and Beast. Every operation runs on a private
// io_context driven with deadlines: synchronous Beast calls cannot be timed out, asynchronous
// ones can be abandoned (connect, handshake, write) or, for WebSocket reads, left pending so
// that a read time-out behaves like a socket's "would block" and loses nothing.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netdb.h>

#include <cstring>

#include "resolve.hpp"
#include "velmora_net/net.hpp"

namespace velmora_net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using Kind = NetError::Kind;

// No time-out means no deadline, and drive then waits without limit; a time-out of 10 s gives a
// deadline 10 s from now.
Deadline after(std::optional<Millis> timeout) {
    if (!timeout) return std::nullopt;
    return Clock::now() + *timeout;
}

// Only kind, detail and timed_out are set here; size and close stay at 0 and absent until a
// TooLarge or Closed caller fills them in.
NetError fail(Kind kind, std::string detail, bool timed_out = false) {
    NetError e;
    e.kind = kind;
    e.detail = std::move(detail);
    e.timed_out = timed_out;
    return e;
}

// Runs handlers until `done` turns true or the deadline passes (false then).
bool drive(asio::io_context& ioc, const bool& done, Deadline deadline) {
    // Runs at most one handler per turn and checks `done` after each one, so the loop returns as
    // soon as the awaited handler has run, even while other work is still queued.
    while (!done) {
        // The context stops once it runs out of work, and a stopped context runs nothing until
        // restarted, so an earlier drive that drained it would otherwise block this one.
        if (ioc.stopped()) ioc.restart();
        std::size_t ran;
        if (deadline) {
            auto now = Clock::now();
            if (now >= *deadline) return false;
            // Waits at most the time left; a handler that arrives sooner ends this wait early.
            ran = ioc.run_one_for(*deadline - now);
        } else {
            ran = ioc.run_one();
        }
        // The context stopped without running anything and `done` is still false: no queued work
        // can set it, so waiting longer would not help.
        if (ran == 0 && ioc.stopped() && !done) return false;  // no work left: cannot finish
    }
    return true;
}

// Lets cancelled operations deliver their handlers before their state goes away.
void drain(asio::io_context& ioc) {
    // The context may have stopped in an earlier drive; it runs nothing until it is restarted.
    ioc.restart();
    // Handlers of operations cancelled by a close capture locals or the Impl by reference, so they
    // must run while those still exist; two seconds bounds the wait.
    ioc.run_for(std::chrono::seconds(2));
}

std::string host_header(const Url& url) {
    // Url keeps IPv6 literals without brackets, so any colon marks one: host "::1" with port 8080
    // gives "[::1]:8080". Without an explicit port none is added.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port) host += ":" + std::to_string(*url.port);
    return host;
}

// True for IPv4 and IPv6 literals; tls_handshake uses it to leave out the server name for them.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The message of a getaddrinfo failure, in the words Asio's resolver used for it.
std::string lookup_message(const detail::ResolveFailure& f) {
    using F = detail::ResolveFailure::Kind;
    // The first switch covers failures of the lookup itself (time-out, busy, no thread); only a
    // getaddrinfo failure falls through to the second.
    switch (f.kind) {
        case F::TimedOut:
            return "name resolution timed out";
        case F::Busy:
            return "name resolution unavailable: too many lookups still waiting for the resolver";
        case F::NoThread:
            return "name resolution could not start: " +
                   error_code(f.sys_error, boost::system::system_category()).message();
        case F::Lookup:
            break;
    }
    // Maps each getaddrinfo code to the Asio error that means the same, so texts match those of
    // Asio's resolver.
    switch (f.gai_error) {
        case EAI_AGAIN:
            return error_code(asio::error::host_not_found_try_again).message();
        case EAI_FAIL:
            return error_code(asio::error::no_recovery).message();
        case EAI_FAMILY:
            return error_code(asio::error::address_family_not_supported).message();
        case EAI_MEMORY:
            return error_code(asio::error::no_memory).message();
        // EAI_NODATA and EAI_ADDRFAMILY are not defined everywhere; where they exist they report
        // "host not found" like EAI_NONAME.
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return error_code(asio::error::host_not_found).message();
        case EAI_SERVICE:
            return error_code(asio::error::service_not_found).message();
        case EAI_SOCKTYPE:
            return error_code(asio::error::socket_type_not_supported).message();
        // getaddrinfo puts the actual cause of EAI_SYSTEM in errno, which arrives here as
        // sys_error.
        case EAI_SYSTEM:
            return error_code(f.sys_error, boost::system::system_category()).message();
        default:
            // Codes with no Asio equivalent keep the C library's own text.
            return ::gai_strerror(f.gai_error);
    }
}

// The addresses of the URL's host: a literal as it is, a name through a lookup that gives up at
// the deadline (see resolve.hpp).
std::expected<std::vector<tcp::endpoint>, NetError> resolve(const Url& url, Deadline deadline) {
    // The explicit port, else the scheme's default, is used for every endpoint.
    const auto port = url.effective_port();
    error_code literal_ec;
    const auto literal = asio::ip::make_address(url.host, literal_ec);
    if (!literal_ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
    // Without a deadline the lookup is given the latest time point, so it never times out.
    auto found = detail::resolve_host(url.host, port, deadline.value_or(Clock::time_point::max()));
    if (!found) {
        // Only a lookup time-out sets timed_out; other failures leave it false.
        const bool timed_out = found.error().kind == detail::ResolveFailure::Kind::TimedOut;
        return std::unexpected(fail(Kind::Resolve, lookup_message(found.error()), timed_out));
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& a : *found) {
        tcp::endpoint e;
        // Copies the raw socket address, as long as the lookup reported it, into the endpoint.
        std::memcpy(e.data(), &a.storage, a.length);
        // Sets the endpoint's size to the copied length so it holds a whole socket address.
        e.resize(a.length);
        endpoints.push_back(e);
    }
    // A lookup that succeeds with an empty list is reported as NoAddress, apart from Resolve.
    if (endpoints.empty())
        return std::unexpected(fail(Kind::NoAddress, "no addresses for " + url.host));
    return endpoints;
}

std::expected<void, NetError> resolve_and_connect(asio::io_context& ioc, tcp::socket& socket,
                                                  const Url& url, Millis timeout,
                                                  bool first_address_only) {
    // Resolution and connecting share this single deadline, so a slow lookup leaves less time to
    // connect.
    auto deadline = after(timeout);
    auto results = resolve(url, deadline);
    if (!results) return std::unexpected(results.error());

    bool done = false;
    error_code ec;
    // resolve returns NoAddress on an empty list, so front() has an element. This mode tries that
    // address only; asio::async_connect tries each address in order until one connects.
    if (first_address_only) {
        socket.async_connect(results->front(), [&](const error_code& e) {
            ec = e;
            done = true;
        });
    } else {
        asio::async_connect(socket, *results, [&](const error_code& e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
    }
    // On a time-out, closing the socket cancels the connect, and the unbounded drive waits for its
    // handler because the handler writes `ec` and `done` on this stack frame.
    if (!drive(ioc, done, deadline)) {
        error_code ignored;
        socket.close(ignored);
        drive(ioc, done, std::nullopt);
        return std::unexpected(fail(Kind::Connect, "connection timed out", true));
    }
    if (ec) return std::unexpected(fail(Kind::Connect, ec.message()));
    error_code ignored;
    // Turns Nagle's algorithm off so small requests and frames go out without waiting; a failure
    // is ignored and the connection is used as it is.
    socket.set_option(tcp::no_delay(true), ignored);
    return {};
}

std::unique_ptr<ssl::context> make_tls_context() {
    // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are disabled, so the peer must speak TLS 1.2 or later.
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    error_code ignored;
    // OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    ctx->set_default_verify_paths(ignored);
    // With verify_peer the handshake fails when the chain does not verify; if loading the default
    // paths failed above, no trust anchor is loaded for that check.
    ctx->set_verify_mode(ssl::verify_peer, ignored);
    return ctx;
}

std::expected<void, NetError> tls_handshake(asio::io_context& ioc, ssl::stream<tcp::socket>& s,
                                            const std::string& host, Millis timeout) {
    // The server name (SNI) is sent only for host names; an IP literal is sent without one.
    if (!is_ip_literal(host)) SSL_set_tlsext_host_name(s.native_handle(), host.c_str());
    // Checks the certificate's names against the host as written in the URL, for literals too.
    s.set_verify_callback(ssl::host_name_verification(host));
    bool done = false;
    error_code ec;
    s.async_handshake(ssl::stream_base::client, [&](const error_code& e) {
        ec = e;
        done = true;
    });
    // Same time-out pattern as connecting: close, then wait for the handler that writes this
    // frame's `done` and `ec`.
    if (!drive(ioc, done, after(timeout))) {
        error_code ignored;
        s.lowest_layer().close(ignored);
        drive(ioc, done, std::nullopt);
        return std::unexpected(fail(Kind::Tls, "TLS handshake timed out", true));
    }
    if (ec) {
        std::string detail = ec.message();
        // When the certificate check was what failed, OpenSSL's verify result text is added in
        // brackets so the error names the reason.
        long verify = SSL_get_verify_result(s.native_handle());
        if (verify != X509_V_OK) {
            detail += " (";
            detail += X509_verify_cert_error_string(verify);
            detail += ")";
        }
        return std::unexpected(fail(Kind::Tls, detail));
    }
    return {};
}

// ---- HTTP --------------------------------------------------------------------------------

template <class Stream>
std::expected<HttpResponse, NetError> http_exchange(asio::io_context& ioc, Stream& stream,
                                                    http::request<http::string_body>& req,
                                                    Deadline deadline, std::size_t max_bytes) {
    // Closing the lowest layer cancels the pending operation; the unbounded drive then waits for
    // its handler, which writes to `done` and `ec` on this frame.
    auto abandon = [&](bool& done) {
        error_code ignored;
        beast::get_lowest_layer(stream).close(ignored);
        drive(ioc, done, std::nullopt);
    };
    bool done = false;
    error_code ec;
    // Writing, reading the head and reading the body all share the one deadline passed in, so they
    // use up one time budget together.
    http::async_write(stream, req, [&](const error_code& e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, deadline)) {
        abandon(done);
        return std::unexpected(fail(Kind::Write, "sending the request timed out", true));
    }
    if (ec) return std::unexpected(fail(Kind::Write, ec.message()));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A response head over 64 KiB fails the header read, which ends as a Read error.
    parser.header_limit(64 * 1024);
    // The parser enforces max_bytes for both an announced Content-Length and bytes actually
    // received.
    parser.body_limit(max_bytes);
    // The head first: a failure before it is the exchange's, a failure after it the body's.
    done = false;
    http::async_read_header(stream, buffer, parser, [&](const error_code& e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!drive(ioc, done, deadline)) {
        abandon(done);
        return std::unexpected(fail(Kind::Read, "reading the response timed out", true));
    }
    // Beast gives the exact length no place in this error, so size is the least it can be: limit +
    // 1, e.g. 67108865 for the 64 MiB default.
    if (ec == http::error::body_limit) {
        // A Content-Length past the limit is refused with the head.
        NetError e =
            fail(Kind::TooLarge, "response body exceeds " + std::to_string(max_bytes) + " bytes");
        e.size = static_cast<std::uint64_t>(max_bytes) + 1;
        return std::unexpected(e);
    }
    if (ec) return std::unexpected(fail(Kind::Read, ec.message()));
    // A response with no body is complete once its head is parsed and needs no second read.
    if (!parser.is_done()) {
        done = false;
        http::async_read(stream, buffer, parser, [&](const error_code& e, std::size_t) {
            ec = e;
            done = true;
        });
        if (!drive(ioc, done, deadline)) {
            abandon(done);
            return std::unexpected(fail(Kind::Body, "reading the body timed out", true));
        }
    }
    // A chunked body or one sized by connection close can pass the limit only while it arrives, so
    // the same check follows the body read.
    if (ec == http::error::body_limit) {
        NetError e =
            fail(Kind::TooLarge, "response body exceeds " + std::to_string(max_bytes) + " bytes");
        e.size = static_cast<std::uint64_t>(max_bytes) + 1;
        return std::unexpected(e);
    }
    // A TLS peer that closes without a close_notify after the whole message was parsed gives
    // stream_truncated; the response is complete, so it is kept.
    if (ec && !(ec == ssl::error::stream_truncated && parser.is_done())) {
        return std::unexpected(fail(Kind::Body, ec.message()));
    }
    auto res = parser.release();
    // The status is passed as the raw number, so codes outside Beast's list come through
    // unchanged.
    return HttpResponse{static_cast<int>(res.result_int()), std::move(res.body())};
}

// ---- WebSocket ---------------------------------------------------------------------------

constexpr std::size_t kReadChunk = 64 * 1024;

// The stream under the WebSocket layer, passed through unchanged except at teardown. Beast's own
// teardown after a failed read (a refused frame, a protocol error) reads until the peer closes,
// so a peer that keeps sending would hold the read until its time-out; this one closes the
// socket at once.
template <class Next>
class Guarded {
  public:
    using executor_type = typename Next::executor_type;

    // Builds the wrapped stream from all arguments, e.g. a socket, or a socket and a TLS context.
    template <class... Args>
    explicit Guarded(Args&&... args) : next_(std::forward<Args>(args)...) {}

    // The wrapped stream's executor, so WebSocket handlers run on the connection's own io_context.
    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    // Reads and writes go straight to the wrapped stream; only teardown differs.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

  private:
    Next next_;
};

// Beast finds this overload by argument-dependent lookup for a Guarded stream; it closes the
// socket at once and does not wait for the peer's end of the exchange.
template <class Next>
void teardown(beast::role_type, Guarded<Next>& stream, error_code& ec) {
    beast::get_lowest_layer(stream).close(ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type, Guarded<Next>& stream, Handler&& handler) {
    // Closes at once, like the synchronous teardown above.
    error_code ec;
    beast::get_lowest_layer(stream).close(ec);
    // Completes the handler with success through the executor rather than inline, so Beast resumes
    // from the event loop instead of from inside this call.
    asio::post(stream.get_executor(),
               [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code{}); });
}

}  // namespace

// Holds the per-connection state that read() shares with the transport, whose virtual functions
// WsImpl implements for plain TCP and TLS.
struct WebSocket::Impl {
    // One context per connection, driven only by calls made on the thread that uses this
    // WebSocket.
    asio::io_context ioc;
    // Present only for wss; the TLS stream in the derived WsImpl refers to it and is destroyed
    // before these base members.
    std::unique_ptr<ssl::context> tls;
    WsOptions options;
    // The address this attempt connected to, after any redirects.
    std::string url;
    // Incremented by the control callback set in ws_handshake, once for each ping received.
    std::uint64_t pings = 0;

    // The read in flight (kept across read time-outs) and the message gathered so far.
    bool reading = false;
    bool read_done = false;
    error_code read_ec;
    // Bytes the last completed read_some added to the buffer.
    std::size_t read_n = 0;
    // Gathers one message across read_some calls; emptied when a message is returned or refused.
    beast::flat_buffer buffer;
    // Counts every byte of the current message, including any dropped once it passed the limit.
    std::uint64_t message_size = 0;
    bool oversized = false;

    virtual ~Impl() = default;
    virtual std::expected<void, NetError> write(std::string_view data, bool text) = 0;
    virtual void start_read() = 0;
    virtual bool message_done() const = 0;
    virtual bool got_text() const = 0;
    virtual CloseInfo close_reason() const = 0;
    virtual void write_close_frame(Deadline deadline) = 0;
    virtual void drop() = 0;

    std::expected<WsMessage, NetError> read() {
        // One deadline for this call; if the message is not complete by then, the buffer and
        // counters stay as they are and the next call continues it.
        auto deadline = after(options.read_timeout);
        for (;;) {
            if (!reading) {
                reading = true;
                read_done = false;
                start_read();
            }
            if (!drive(ioc, read_done, deadline)) {
                return std::unexpected(fail(Kind::Timeout, "read timed out", true));
            }
            reading = false;
            // After a failed read the partial message and counters are discarded, so a later read
            // starts with a new message.
            if (read_ec) {
                buffer.consume(buffer.size());
                message_size = 0;
                oversized = false;
                // Raised when a frame's announced length would take the message past
                // read_message_max, which ws_handshake sets from max_frame_size. The real length
                // is not kept, so size is limit + 1.
                if (read_ec == websocket::error::message_too_big) {
                    NetError e =
                        fail(Kind::TooLarge,
                             "frame refused: it takes the message past the frame limit of " +
                                 std::to_string(options.max_frame_size) + " bytes");
                    e.size = static_cast<std::uint64_t>(options.max_frame_size) + 1;
                    return std::unexpected(e);
                }
                if (read_ec == websocket::error::closed) {
                    NetError e = fail(Kind::Closed, "connection closed by peer");
                    // Beast keeps the peer's close frame; close_reason copies its code and reason
                    // into the error.
                    e.close = close_reason();
                    return std::unexpected(e);
                }
                return std::unexpected(fail(Kind::Read, read_ec.message()));
            }
            message_size += read_n;
            // With a 16 MiB limit and 64 KiB reads, once the total passes the limit the buffer is
            // emptied after each chunk; the count keeps growing, and the error at the message's
            // end reports the full size.
            if (message_size > options.max_message_size) {
                // Keep counting (so the error can name the size) but stop storing.
                oversized = true;
                buffer.consume(buffer.size());
            }
            // More frames of the same message follow; loop to read them, still under this call's
            // deadline.
            if (!message_done()) continue;
            std::uint64_t size = message_size;
            bool too_large = oversized;
            message_size = 0;
            oversized = false;
            if (too_large) {
                NetError e = fail(Kind::TooLarge, "message of " + std::to_string(size) +
                                                      " bytes exceeds the limit of " +
                                                      std::to_string(options.max_message_size));
                e.size = size;
                return std::unexpected(e);
            }
            // The message kind comes from got_text; the bytes are copied out and the buffer
            // emptied for the next message.
            WsMessage msg{got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                          beast::buffers_to_string(buffer.data())};
            buffer.consume(buffer.size());
            return msg;
        }
    }
};

namespace {

template <class Next>
struct WsImpl final : WebSocket::Impl {
    // Empty until the handshake stage emplaces it, and again after drop().
    std::optional<websocket::stream<Guarded<Next>>> ws;

    // The destructor drops before the members go, so a pending read handler, which captures
    // `this`, runs while the object is still whole.
    ~WsImpl() override { drop(); }

    void drop() override {
        // Returning on an empty stream lets close() and the destructor both call drop.
        if (!ws) return;
        error_code ignored;
        beast::get_lowest_layer(*ws).close(ignored);
        // Aborted handlers of the closed socket run here, then the stream is destroyed.
        drain(ioc);
        ws.reset();
    }

    std::expected<void, NetError> write(std::string_view data, bool text) override {
        // After close() or drop() the stream is gone and every write fails here.
        if (!ws) return std::unexpected(fail(Kind::Write, "connection is closed"));
        // Sets the frame opcode, text or binary, for this message.
        ws->text(text);
        bool done = false;
        error_code ec;
        ws->async_write(asio::buffer(data.data(), data.size()),
                        [&](const error_code& e, std::size_t) {
                            ec = e;
                            done = true;
                        });
        // On a time-out the socket is closed, so the connection can no longer be used, and the
        // handler, which writes this frame's `done` and `ec`, is awaited before returning.
        if (!drive(ioc, done, after(options.write_timeout))) {
            error_code ignored;
            beast::get_lowest_layer(*ws).close(ignored);
            drive(ioc, done, std::nullopt);
            return std::unexpected(fail(Kind::Write, "write timed out", true));
        }
        if (ec) return std::unexpected(fail(Kind::Write, ec.message()));
        return {};
    }

    void start_read() override {
        // Once dropped, the read fails at once as not_connected: read_done is already true, so
        // drive returns at once and read() reports a Read error.
        if (!ws) {
            read_ec = asio::error::not_connected;
            read_done = true;
            return;
        }
        // Appends up to kReadChunk bytes of the current message to the shared buffer. The handler
        // captures `this`, which is why drop() drains before resetting.
        ws->async_read_some(buffer, kReadChunk, [this](const error_code& e, std::size_t n) {
            read_ec = e;
            read_n = n;
            read_done = true;
        });
    }

    // True once the last frame of the current message has been read; read() calls it only after a
    // successful read, when the stream exists.
    bool message_done() const override { return ws->is_message_done(); }
    bool got_text() const override { return ws->got_text(); }

    CloseInfo close_reason() const override {
        CloseInfo info;
        const auto& r = ws->reason();
        // close_code::none means the frame had no status code, so the code stays absent.
        if (r.code != websocket::close_code::none) info.code = static_cast<std::uint16_t>(r.code);
        info.reason = std::string(r.reason.data(), r.reason.size());
        return info;
    }

    void write_close_frame(Deadline deadline) override {
        if (!ws) return;
        // FIN + close opcode, masked, empty payload: a close without status code. Written below
        // the WebSocket layer so that no answer is awaited.
        static const unsigned char frame[6] = {0x88, 0x80, 0, 0, 0, 0};
        bool done = false;
        // Written on the layer below the WebSocket stream, so for wss it still passes through TLS.
        // A write error is ignored because the close is best effort.
        asio::async_write(ws->next_layer(), asio::buffer(frame),
                          [&](const error_code&, std::size_t) { done = true; });
        // Past the deadline the socket is closed, and the handler, which sets this frame's `done`,
        // is awaited before returning.
        if (!drive(ioc, done, deadline)) {
            error_code ignored;
            beast::get_lowest_layer(*ws).close(ignored);
            drive(ioc, done, std::nullopt);
        }
    }
};

struct ConnectOutcome {
    // Set after a successful handshake; null when the server answered with a redirect that may be
    // followed.
    std::unique_ptr<WebSocket::Impl> impl;
    // The raw Location value when this attempt was redirected.
    std::optional<std::string> redirect;
};

template <class Next>
std::expected<ConnectOutcome, NetError> ws_handshake(std::unique_ptr<WsImpl<Next>> impl,
                                                     const Url& url, bool may_redirect) {
    // Takes ownership of impl: a failure returns without it, so the WsImpl destructor drops the
    // connection.
    auto& ws = *impl->ws;
    // Beast checks each frame's announced length (with the message so far) against this as its
    // header arrives, so an endless frame is refused before its payload is read. The message
    // limit is the read loop's, which can name the size.
    ws.read_message_max(std::max<std::size_t>(impl->options.max_frame_size, 1));
    // Each outgoing message goes out as one frame, whatever its size.
    ws.auto_fragment(false);
    // The write buffer is kept at no less than 8 bytes.
    ws.write_buffer_bytes(std::max<std::size_t>(impl->options.write_buffer_size, 8));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::user_agent, "velmora"); }));
    // The callback is stored in ws, which impl owns, so this pointer stays valid for as long as
    // the callback can run, also after impl is moved.
    auto* self = impl.get();
    ws.control_callback([self](websocket::frame_type kind, beast::string_view) {
        // Beast answers pings itself; the callback only counts them for pings_received.
        if (kind == websocket::frame_type::ping) ++self->pings;
    });
    websocket::response_type res;
    bool done = false;
    error_code ec;
    ws.async_handshake(res, host_header(url), url.target, [&](const error_code& e) {
        ec = e;
        done = true;
    });
    // The handshake gets its own time-out, apart from the TLS handshake before it.
    if (!drive(impl->ioc, done, after(impl->options.handshake_timeout))) {
        error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
        drive(impl->ioc, done, std::nullopt);
        return std::unexpected(fail(Kind::Handshake, "WebSocket handshake timed out", true));
    }
    // The server answered with plain HTTP instead of switching protocols; res holds its status and
    // headers.
    if (ec == websocket::error::upgrade_declined) {
        unsigned status = res.result_int();
        // For a 301 with a Location header the Location value is returned when redirects remain; a
        // 3xx without Location, or once redirects are used up, is a Handshake error.
        if (status >= 300 && status < 400) {
            auto location = res.find(http::field::location);
            if (location == res.end()) {
                return std::unexpected(fail(Kind::Handshake, "redirect without a Location header"));
            }
            if (!may_redirect) {
                return std::unexpected(
                    fail(Kind::Handshake,
                         "HTTP error: " + std::to_string(status) + " (redirect not followed)"));
            }
            // The impl, and with it this connection, is destroyed on return; the caller opens a
            // new connection to the new address.
            return ConnectOutcome{nullptr, std::string(location->value())};
        }
        // Any other status is refused by number, e.g. "HTTP error: 404".
        return std::unexpected(fail(Kind::Handshake, "HTTP error: " + std::to_string(status)));
    }
    if (ec) return std::unexpected(fail(Kind::Handshake, ec.message()));
    // Reserves room for incoming messages so small ones need no reallocation.
    impl->buffer.reserve(impl->options.read_buffer_size);
    return ConnectOutcome{std::move(impl), std::nullopt};
}

std::expected<ConnectOutcome, NetError> ws_connect_once(const std::string& text,
                                                        const WsOptions& options,
                                                        bool may_redirect) {
    auto parsed = parse_url(text);
    // One attempt: parse, check the scheme and host, connect, handshake, then either the
    // connection or a redirect.
    if (!parsed) return std::unexpected(fail(Kind::InvalidUrl, parsed.error()));
    Url url = *parsed;
    if (url.scheme != "ws" && url.scheme != "wss") {
        return std::unexpected(fail(Kind::InvalidUrl, "URL scheme not supported: " + url.scheme));
    }
    if (url.host.empty()) return std::unexpected(fail(Kind::NoHost, "no host in URL"));

    if (url.scheme == "ws") {
        // Plain ws: the socket goes straight under the WebSocket layer, with no TLS context.
        auto impl = std::make_unique<WsImpl<tcp::socket>>();
        impl->options = options;
        impl->url = text;
        // The socket is built on the Impl's context, so its handlers run when that context is
        // driven.
        tcp::socket socket(impl->ioc);
        if (auto r = resolve_and_connect(impl->ioc, socket, url, options.connect_timeout,
                                         options.first_address_only);
            !r) {
            return std::unexpected(r.error());
        }
        impl->ws.emplace(std::move(socket));
        return ws_handshake(std::move(impl), url, may_redirect);
    }
    auto impl = std::make_unique<WsImpl<ssl::stream<tcp::socket>>>();
    impl->options = options;
    impl->url = text;
    // The TLS context is created before the stream that refers to it and is kept in the Impl for
    // the connection's lifetime.
    impl->tls = make_tls_context();
    tcp::socket socket(impl->ioc);
    if (auto r = resolve_and_connect(impl->ioc, socket, url, options.connect_timeout,
                                     options.first_address_only);
        !r) {
        return std::unexpected(r.error());
    }
    impl->ws.emplace(std::move(socket), *impl->tls);
    // The TLS stream sits below the Guarded layer, hence two next_layer steps. TLS and the
    // WebSocket upgrade each get a full handshake_timeout.
    if (auto r = tls_handshake(impl->ioc, impl->ws->next_layer().next_layer(), url.host,
                               options.handshake_timeout);
        !r) {
        return std::unexpected(r.error());
    }
    return ws_handshake(std::move(impl), url, may_redirect);
}

// Resolves a Location value against the address that answered with it.
std::string redirect_target(const std::string& base, const std::string& location) {
    auto parsed = parse_url(location);
    if (parsed) {
        std::string scheme = parsed->scheme == "http"    ? "ws"
                             : parsed->scheme == "https" ? "wss"
                                                         : parsed->scheme;
        return scheme + location.substr(location.find("://"));
    }
    auto b = parse_url(base);
    // If the base itself does not parse, the Location is returned unchanged.
    if (!b) return location;
    std::string origin = b->scheme + "://" + host_header(*b);
    if (!location.empty() && location.front() == '/') return origin + location;
    // A relative Location replaces the last path segment: base target "/a/b" and "p" give "/a/p".
    auto dir = b->target.substr(0, b->target.rfind('/') + 1);
    return origin + dir + location;
}

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moves hand over the Impl; destroying it drops the connection through WsImpl's destructor.
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&&) noexcept = default;
WebSocket::~WebSocket() = default;

std::expected<WebSocket, NetError> WebSocket::connect(std::string_view url,
                                                      const WsOptions& options) {
    try {
        std::string current(url);
        for (unsigned redirects = 0;; ++redirects) {
            // An attempt may follow a redirect while fewer than max_redirects were followed: with
            // 2, attempts 0 and 1 may be redirected and a third redirect is reported as not
            // followed.
            auto outcome = ws_connect_once(current, options, redirects < options.max_redirects);
            if (!outcome) return std::unexpected(outcome.error());
            if (!outcome->redirect) return WebSocket(std::move(outcome->impl));
            std::string next = redirect_target(current, *outcome->redirect);
            // A verified TLS endpoint must not move the traffic to plain text.
            const auto from = parse_url(current);
            // Only a secure origin is checked: wss may go on only to wss (https maps to wss),
            // while plain ws may move to either.
            if (from && from->secure()) {
                auto parsed = parse_url(next);
                if (!parsed || !parsed->secure()) {
                    return std::unexpected(
                        fail(Kind::Handshake, "redirect to " + next + " refused: it leaves TLS"));
                }
            }
            current = std::move(next);
        }
    } catch (const std::exception& e) {
        // Any std::exception thrown while connecting becomes a Connect error rather than leaving
        // the call.
        return std::unexpected(fail(Kind::Connect, e.what()));
    }
}

std::expected<void, NetError> WebSocket::send_text(std::string_view text) {
    try {
        // Exceptions from writing become Write errors.
        return impl_->write(text, true);
    } catch (const std::exception& e) {
        return std::unexpected(fail(Kind::Write, e.what()));
    }
}

std::expected<void, NetError> WebSocket::send_binary(std::string_view data) {
    try {
        return impl_->write(data, false);
    } catch (const std::exception& e) {
        return std::unexpected(fail(Kind::Write, e.what()));
    }
}

std::expected<WsMessage, NetError> WebSocket::read() {
    try {
        // Exceptions from reading become Read errors.
        return impl_->read();
    } catch (const std::exception& e) {
        return std::unexpected(fail(Kind::Read, e.what()));
    }
}

void WebSocket::set_read_timeout(std::optional<Millis> timeout) {
    // read() and write() read the options on each call, so a new time-out applies from the next
    // call; a pending read keeps its state.
    impl_->options.read_timeout = timeout;
}
void WebSocket::set_write_timeout(std::optional<Millis> timeout) {
    impl_->options.write_timeout = timeout;
}
std::uint64_t WebSocket::pings_received() const {
    return impl_->pings;
}
const std::string& WebSocket::url() const {
    return impl_->url;
}

void WebSocket::close() {
    if (!impl_) return;
    try {
        // The close waits at most the write time-out and never over 10 s: 30 s gives 10 s, 2 s
        // gives 2 s, no time-out gives 10 s.
        auto limit = impl_->options.write_timeout.value_or(std::chrono::seconds(10));
        limit = std::min<Millis>(limit, std::chrono::seconds(10));
        impl_->write_close_frame(Clock::now() + limit);
        // After drop, writes fail with "connection is closed" and reads with a not_connected Read
        // error.
        impl_->drop();
    } catch (const std::exception&) {
    }
}

std::expected<HttpResponse, NetError> http_post(std::string_view url_text, std::string_view body,
                                                const std::vector<Header>& headers,
                                                const HttpOptions& options) {
    try {
        auto parsed = parse_url(url_text);
        if (!parsed) return std::unexpected(fail(Kind::InvalidUrl, parsed.error()));
        const Url& url = *parsed;
        if (url.scheme != "http" && url.scheme != "https") {
            return std::unexpected(
                fail(Kind::InvalidUrl, "URL scheme not supported: " + url.scheme));
        }
        if (url.host.empty()) return std::unexpected(fail(Kind::NoHost, "no host in URL"));
        // The total deadline starts before connecting, so resolution, connect, TLS and the
        // exchange all come out of it.
        auto total = after(options.total_timeout);
        auto connect_limit = options.connect_timeout;
        if (total) {
            // Connecting gets the smaller of connect_timeout and the time left: with 60 s total
            // and 10 s for connecting, 10 s; with 4 s left, 4 s.
            connect_limit =
                std::min(connect_limit, std::chrono::duration_cast<Millis>(*total - Clock::now()));
        }

        // 11 stands for HTTP/1.1.
        http::request<http::string_body> req{http::verb::post, url.target, 11};
        req.set(http::field::host, host_header(url));
        req.set(http::field::user_agent, "velmora");
        for (const auto& h : headers)
            req.set(h.name, h.value);
        req.body() = std::string(body);
        // Sets Content-Length from the body.
        req.prepare_payload();

        asio::io_context ioc;
        tcp::socket socket(ioc);
        if (auto r = resolve_and_connect(ioc, socket, url, connect_limit, false); !r) {
            return std::unexpected(r.error());
        }
        // Plain HTTP uses the socket directly; it is closed when destroyed on return.
        if (!url.secure())
            return http_exchange(ioc, socket, req, total, options.max_response_bytes);

        // Declared before the stream that refers to it, so it outlives that stream.
        auto tls = make_tls_context();
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto handshake_limit = options.connect_timeout;
        // The TLS handshake gets its own limit: connect_timeout or the total time left, whichever
        // is smaller.
        if (total) {
            handshake_limit = std::min(handshake_limit,
                                       std::chrono::duration_cast<Millis>(*total - Clock::now()));
        }
        if (auto r = tls_handshake(ioc, stream, url.host, handshake_limit); !r)
            return std::unexpected(r.error());
        auto result = http_exchange(ioc, stream, req, total, options.max_response_bytes);
        error_code ignored;
        // Closing and draining lets cancelled handlers run before the stream, the TLS context and
        // the io_context are destroyed.
        stream.lowest_layer().close(ignored);
        drain(ioc);
        return result;
    } catch (const std::exception& e) {
        // Any std::exception thrown along the way becomes a Connect error.
        return std::unexpected(fail(Kind::Connect, e.what()));
    }
}

}  // namespace velmora_net
