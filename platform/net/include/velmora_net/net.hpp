#pragma once
// Blocking HTTP(S) POST and WebSocket (ws/wss) clients. Every step that waits on the network has
// a deadline; TLS always verifies the peer's certificate chain against the system trust store
// (OpenSSL's default paths, so SSL_CERT_FILE / SSL_CERT_DIR apply) and its host name.
//
// Errors: NetError, its kind saying which step failed (below). Thread: no shared state; each
// call and each connection runs its own I/O context on the calling thread; one WebSocket is
// used by one thread at a time. Secrets: none kept; bodies and messages are the caller's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_net {

using Millis = std::chrono::milliseconds;

// An absolute http(s) or ws(s) address.
struct Url {
    std::string scheme;  // lower case: "http", "https", "ws" or "wss"
    std::string host;    // may be empty ("ws:///x"); IPv6 literals without brackets
    std::optional<std::uint16_t> port;
    std::string target;  // path and query, "/" when the address has none

    bool secure() const { return scheme == "https" || scheme == "wss"; }
    // Returns: the explicit port, else 443 for https/wss and 80 for http/ws.
    std::uint16_t effective_port() const;
};

// Returns: the parsed address. Errors: a text saying what is wrong with it.
std::expected<Url, std::string> parse_url(std::string_view text);

struct CloseInfo {
    std::optional<std::uint16_t> code;  // absent: the close frame carried no status code
    std::string reason;
};

struct NetError {
    enum class Kind {
        InvalidUrl,  // the address does not parse (or has an unsupported scheme)
        NoHost,      // the address names no host
        Resolve,     // name resolution failed, or found nothing before the connect time-out
        NoAddress,   // name resolution gave no address
        Connect,     // TCP connect failed or timed out
        Tls,         // TLS handshake or certificate verification failed
        Handshake,   // WebSocket upgrade refused, or a redirect not followed
        Write,       // sending failed or timed out (the connection is then unusable)
        Timeout,     // a WebSocket read found nothing before its time-out; the connection stays
                     // usable and the next read continues where this one stopped
        Read,        // reading failed (reset, truncated, protocol error, HTTP read time-out)
        Body,        // HTTP: the response head arrived, reading its body failed or timed out
        Closed,      // the peer closed the WebSocket (see `close`)
        TooLarge,    // a message or response exceeded its limit (see `size`)
    };
    Kind kind = Kind::Read;
    std::string detail;              // the underlying failure, human readable
    bool timed_out = false;          // the step ended at its deadline
    std::uint64_t size = 0;          // TooLarge: the byte length seen (at least limit + 1)
    std::optional<CloseInfo> close;  // Closed: the peer's close frame, when it sent one

    std::string message() const { return detail; }
};

// ---- HTTP --------------------------------------------------------------------------------

struct Header {
    std::string name;
    std::string value;
};

struct HttpOptions {
    Millis connect_timeout{std::chrono::seconds(10)};  // resolve + connect + TLS handshake
    std::optional<Millis> total_timeout{std::chrono::seconds(60)};  // whole exchange; nullopt: none
    std::size_t max_response_bytes = 64u << 20;                     // body limit
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// POSTs `body` to an http(s) URL and reads the whole response, whatever its status. No redirect
// is followed. `headers` are added as given (Content-Type among them, if wanted).
// Returns: the status and body. Errors: InvalidUrl, NoHost, Resolve, NoAddress, Connect, Tls,
// Write, Read, Body, TooLarge (the body limit).
std::expected<HttpResponse, NetError> http_post(std::string_view url, std::string_view body,
                                                const std::vector<Header>& headers,
                                                const HttpOptions& options = {});

// ---- WebSocket ---------------------------------------------------------------------------

struct WsOptions {
    Millis connect_timeout{std::chrono::seconds(10)};               // resolve + TCP connect
    Millis handshake_timeout{std::chrono::seconds(10)};             // TLS and WebSocket handshakes
    std::optional<Millis> read_timeout{std::chrono::seconds(10)};   // each read; nullopt: none
    std::optional<Millis> write_timeout{std::chrono::seconds(10)};  // each write; nullopt: none
    std::size_t max_message_size = 16u << 20;
    // A frame whose announced length would take its message past this is refused when its
    // header arrives (TooLarge), before any of its payload is read.
    std::size_t max_frame_size = 16u << 20;
    std::size_t read_buffer_size = 128u << 10;
    std::size_t write_buffer_size = 128u << 10;
    // 3xx answers to the upgrade followed at most this often; a redirect from wss:// to a
    // plain address is refused (Handshake).
    unsigned max_redirects = 0;
    bool first_address_only = false;  // connect to the first resolved address only
};

struct WsMessage {
    enum class Kind { Text, Binary };
    Kind kind;
    std::string data;  // Text is not checked for UTF-8 validity here
};

// Returns: debug forms for error texts: `Text("...")` (quoted) or `Binary(N bytes)`; for a close
// frame `None` or `Some(CloseFrame { code: 1000, reason: "bye" })` (code `none` when it had none).
std::string debug_text(const WsMessage& message);
std::string debug_text(const std::optional<CloseInfo>& close);

// One client connection. Pings are answered with pongs (same payload) while reading.
class WebSocket {
  public:
    // Returns: the open connection. Errors: InvalidUrl, NoHost, Resolve, NoAddress, Connect, Tls,
    // Handshake (upgrade refused, a redirect not followed or too many).
    static std::expected<WebSocket, NetError> connect(std::string_view url,
                                                      const WsOptions& options = {});

    WebSocket(WebSocket&&) noexcept;
    WebSocket& operator=(WebSocket&&) noexcept;
    ~WebSocket();  // drops the connection without a close frame

    // Errors: Write (the connection is then unusable).
    std::expected<void, NetError> send_text(std::string_view text);
    std::expected<void, NetError> send_binary(std::string_view data);
    // Returns: the next data message. Errors: Timeout (the read stays pending: call again to go
    // on), Read, Closed, TooLarge.
    std::expected<WsMessage, NetError> read();
    void set_read_timeout(std::optional<Millis> timeout);
    void set_write_timeout(std::optional<Millis> timeout);
    // Returns: the pings answered so far (lets callers notice a peer that is alive but quiet).
    std::uint64_t pings_received() const;
    // Sends a close frame without status code (best effort, within the write time-out, at most
    // 10 s) and drops the connection; the peer's answer is not awaited.
    void close();
    // Returns: the address finally connected to (after redirects).
    const std::string& url() const;

    struct Impl;  // defined with the transport; not part of the interface

  private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora_net
