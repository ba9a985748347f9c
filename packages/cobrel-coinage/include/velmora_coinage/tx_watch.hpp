#pragma once
// The watch of one submitted extrinsic over its own WebSocket connection: subscribe with
// author_submitAndWatchExtrinsic and follow its status until it is finalized.
//
// Thread: one watch owns its channel; separate watches may run on separate threads.
// Secrets: none (the extrinsic is already signed and public once sent).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora_substrate/error.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_coinage {

struct WatchStatus {
    enum class Kind { Broadcast, InBlock, Finalized, Dropped, Invalid };
    Kind kind = Kind::Broadcast;
    velmora_substrate::H256 block{};  // InBlock and Finalized
};

// Called on the watching thread with each recognised status.
using WatchObserver = std::function<void(const WatchStatus&)>;

struct WatchOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Each read waits at most this long; a longer silence fails the watch.
    std::chrono::milliseconds read_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
    unsigned max_redirects = 3;
    // The whole watch, connecting included: a node that keeps the subscription busy without
    // finalizing is left at this point. Unset: watch_timeout_setting().
    std::optional<std::chrono::milliseconds> deadline;
};

// One frame of the watch connection, and why a read ended without one.
struct WatchFrame {
    bool binary = false;
    std::string data;
};
struct WatchReadError {
    bool closed = false;  // the node sent a close frame
    std::string detail;
    bool timed_out = false;  // nothing arrived within the time the read was given
};

// The connection a watch runs over; the socket one is the default, tests script their own.
class WatchChannel {
  public:
    virtual ~WatchChannel() = default;
    // Errors: the transport's message.
    virtual std::expected<void, std::string> send_text(std::string_view text) = 0;
    // The next data message, waiting at most `within` for all of it; pings are answered inside.
    // Returns: the frame. Errors: WatchReadError (closed, timed out, or another failure).
    virtual std::expected<WatchFrame, WatchReadError> read(std::chrono::milliseconds within) = 0;
    virtual void close() = 0;
};

using WatchConnector = std::function<std::expected<std::unique_ptr<WatchChannel>, std::string>(
    const std::string& url, const WatchOptions& options)>;

// Connects with velmora_net's WebSocket client (TLS for wss): the read time-out is set on the
// connection itself, so there is no way to end up reading without one.
// Returns: the open channel. Errors: "the watch needs a positive read time-out", or the
// connection's error message.
std::expected<std::unique_ptr<WatchChannel>, std::string> connect_socket_channel(
    const std::string& url, const WatchOptions& options);

// Returns: {"jsonrpc":"2.0","id":1,"method":"author_submitAndWatchExtrinsic","params":["0x…"]}
// with `extrinsic_hex` inserted as is (not escaped: the caller passes hex digits).
std::string subscribe_request(std::string_view extrinsic_hex);

// Returns: the hash of the block that finalized the extrinsic, once the node reports it.
// Blocks until then; fails when the deadline of `options` passes first (the transaction may
// still be finalized later). `observer` sees each recognised status on the calling thread.
// Errors: "WS connect to {url}", "WS send subscribe request", "WS read" over their causes; "WS
// connection closed before finalization", "WS message parse: {}", "author_submitAndWatchExtrinsic
// subscribe error: {}", "transaction dropped from pool", "transaction became invalid", "transaction
// usurped by {}", "transaction not finalized within {limit} (…); it may still be finalized later".
std::expected<velmora_substrate::H256, velmora_substrate::GeneralError> run_watch_blocking(
    const std::string& ws_url, std::string_view extrinsic_hex, const WatchObserver& observer,
    const WatchOptions& options = {}, const WatchConnector& connector = connect_socket_channel);

// JSON nested deeper than this is refused before it is built (the limit of velmora_jsonrpc).
inline constexpr int kMaxJsonDepth = 64;

}  // namespace velmora_coinage
