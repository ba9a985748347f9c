/*
 * Submits an extrinsic over a WebSocket subscription and follows its status until it is finalized
 * or rejected, or a deadline passes. run_watch_blocking opens a WatchChannel through an injected
 * connector, with connect_socket_channel as the socket version, and sends subscribe_request. It
 * then reads frames in a loop. At first it waits for the reply to request id 1 that names the
 * subscription; after that it heeds only notifications for that subscription. Each status goes to
 * the optional observer, and finalization closes the channel and returns the block hash.
 */
#include "velmora_coinage/tx_watch.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "velmora_coinage/settings.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_net/net.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_coinage {

namespace {

using velmora_substrate::GeneralError;
using velmora_substrate::H256;

static_assert(kMaxJsonDepth == velmora_jsonrpc::kMaxDepth);

// Accepts string or unsigned-integer ids and returns both as text. This lets a numeric
// subscription id match its later numeric mentions.
std::optional<std::string> id_text(const velmora_jsonrpc::Value& v) {
    if (auto s = v.string()) return std::string(*s);
    if (auto n = v.unsigned_integer()) return std::to_string(*n);
    return std::nullopt;
}

// Keeps error texts bounded: past 256 bytes, only the first 256 are shown, followed by the full
// length.
std::string shortened(std::string_view text) {
    constexpr std::size_t kShown = 256;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "… (" + std::to_string(text.size()) + " bytes)";
}

// Adapts WebSocket to WatchChannel. Each read sets its own time-out, and read errors are sorted
// into closed, timed out or other, which run_watch_blocking handles differently.
class SocketChannel final : public WatchChannel {
  public:
    explicit SocketChannel(velmora_net::WebSocket ws) : ws_(std::move(ws)) {}
    std::expected<void, std::string> send_text(std::string_view text) override {
        auto sent = ws_.send_text(text);
        if (!sent) return std::unexpected(sent.error().message());
        return {};
    }
    std::expected<WatchFrame, WatchReadError> read(std::chrono::milliseconds within) override {
        ws_.set_read_timeout(within);
        auto msg = ws_.read();
        if (!msg) {
            const auto& e = msg.error();
            if (e.kind == velmora_net::NetError::Kind::Closed)
                return std::unexpected(WatchReadError{true, e.message()});
            if (e.kind == velmora_net::NetError::Kind::Timeout)
                return std::unexpected(
                    WatchReadError{false, "no message within the read time-out", true});
            return std::unexpected(WatchReadError{false, e.message()});
        }
        // Binary frames are flagged so the caller can make their bytes valid UTF-8 before parsing.
        return WatchFrame{msg->kind == velmora_net::WsMessage::Kind::Binary, std::move(msg->data)};
    }
    void close() override { ws_.close(); }

  private:
    velmora_net::WebSocket ws_;
};

std::unexpected<GeneralError> fail(std::string text) {
    return std::unexpected(GeneralError(std::move(text)));
}

// Whole seconds print as seconds, so 30000 ms becomes "30 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::unexpected<GeneralError> past_deadline(std::chrono::milliseconds limit) {
    return fail("transaction not finalized within " + duration_text(limit) + " (" +
                kWatchTimeoutVar + "); it may still be finalized later");
}

}  // namespace

std::expected<std::unique_ptr<WatchChannel>, std::string> connect_socket_channel(
    const std::string& url, const WatchOptions& options) {
    // Without a positive read time-out a silent node would hold the watch for ever.
    if (options.read_timeout <= std::chrono::milliseconds::zero())
        return std::unexpected(std::string("the watch needs a positive read time-out"));
    // The handshake reuses the connect time-out as its own limit.
    velmora_net::WsOptions ws;
    ws.connect_timeout = options.connect_timeout;
    ws.handshake_timeout = options.connect_timeout;
    ws.read_timeout = options.read_timeout;
    ws.write_timeout = options.write_timeout;
    ws.max_redirects = options.max_redirects;
    auto socket = velmora_net::WebSocket::connect(url, ws);
    if (!socket) return std::unexpected(socket.error().message());
    return std::make_unique<SocketChannel>(std::move(*socket));
}

// The id is fixed at 1, which run_watch_blocking waits for. extrinsic_hex is inserted as it is, so
// it must be plain hex with no characters that need JSON escaping.
std::string subscribe_request(std::string_view extrinsic_hex) {
    return R"({"jsonrpc":"2.0","id":1,"method":"author_submitAndWatchExtrinsic","params":[")" +
           std::string(extrinsic_hex) + "\"]}";
}

std::expected<H256, GeneralError> run_watch_blocking(const std::string& ws_url,
                                                     std::string_view extrinsic_hex,
                                                     const WatchObserver& observer,
                                                     const WatchOptions& options,
                                                     const WatchConnector& connector) {
    using Clock = std::chrono::steady_clock;
    // The deadline starts before connecting, so connect and send time count against it.
    const std::chrono::milliseconds limit = options.deadline.value_or(watch_timeout_setting());
    const Clock::time_point deadline = Clock::now() + limit;
    auto channel = connector(ws_url, options);
    if (!channel)
        return std::unexpected(
            GeneralError("WS connect to " + ws_url, GeneralError(channel.error())));
    if (auto sent = (*channel)->send_text(subscribe_request(extrinsic_hex)); !sent)
        return std::unexpected(
            GeneralError("WS send subscribe request", GeneralError(sent.error())));
    // The observer is optional; when it is empty, every notification does nothing.
    auto notify = [&](WatchStatus::Kind kind, const H256& block = {}) {
        if (observer) observer(WatchStatus{kind, block});
    };

    std::optional<std::string> subscription;
    velmora_jsonrpc::Reader reader;
    for (;;) {
        // Checked before every read, so a node that never stops talking is left too.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return past_deadline(limit);
        // For example, with a 30 s read time-out and 5 s left, this read waits at most 5 s. If it
        // then times out, the shortened wait marks the failure as the deadline's.
        const auto within = std::min(options.read_timeout, left);
        auto frame = (*channel)->read(within);
        if (!frame) {
            if (frame.error().closed) return fail("WS connection closed before finalization");
            // A read cut short by the deadline is the deadline's failure.
            if (frame.error().timed_out && within < options.read_timeout)
                return past_deadline(limit);
            return std::unexpected(GeneralError("WS read", GeneralError(frame.error().detail)));
        }
        // Binary frame data is converted to valid UTF-8 before parsing; text frames are used as
        // they are.
        const std::string text =
            frame->binary ? velmora_text::to_valid_utf8(frame->data) : std::move(frame->data);
        // The shared reader of node texts: nesting past its limit is refused, not walked.
        if (!reader.read(text)) return fail("WS message parse: " + shortened(text));
        const auto message = *reader.root();
        if (!message.is_object()) continue;

        // Until the subscription id is known, only the reply with id 1 matters. A result supplies
        // the id, an error ends the watch, and every other message is skipped.
        if (!subscription) {
            auto id = message.member("id");
            if (!id || id->integer() != 1) continue;
            if (auto result = message.member("result")) {
                if (auto sub = id_text(*result)) {
                    subscription = *sub;
                    continue;
                }
            }
            if (auto error = message.member("error")) {
                std::string why = "unknown RPC error";
                if (auto m = error->member("message"); m && m->string())
                    why = shortened(*m->string());
                return fail("author_submitAndWatchExtrinsic subscribe error: " + why);
            }
            continue;
        }

        // After subscribing, only notifications whose params name this subscription are heeded;
        // everything else is ignored.
        auto params = message.member("params");
        if (!params || !params->is_object()) continue;
        auto sub = params->member("subscription");
        if (!sub || id_text(*sub) != subscription) continue;
        auto result = params->member("result");
        if (!result) continue;

        // Among bare string statuses, "dropped" and "invalid" end the watch, while others such as
        // "ready" or "future" just continue the loop.
        if (auto status = result->string()) {
            const auto s = *status;
            if (s == "dropped") {
                notify(WatchStatus::Kind::Dropped);
                return fail("transaction dropped from pool");
            }
            if (s == "invalid") {
                notify(WatchStatus::Kind::Invalid);
                return fail("transaction became invalid");
            }
            continue;  // ready, future and the like
        }
        if (!result->is_object()) continue;
        if (result->member("broadcast")) {
            notify(WatchStatus::Kind::Broadcast);
            continue;
        }
        auto in_block = result->member("inBlock");
        // Both spellings of inBlock are accepted. A malformed hash ends the watch rather than
        // being skipped.
        if (!in_block) in_block = result->member("inblock");
        if (in_block && in_block->string()) {
            auto hash = velmora_substrate::parse_h256(*in_block->string());
            if (!hash) return fail(hash.error().message());
            notify(WatchStatus::Kind::InBlock, *hash);
            continue;
        }
        // Only finalization returns success, and the channel is closed before the hash is
        // returned.
        if (auto fin = result->member("finalized"); fin && fin->string()) {
            auto hash = velmora_substrate::parse_h256(*fin->string());
            if (!hash) return fail(hash.error().message());
            notify(WatchStatus::Kind::Finalized, *hash);
            (*channel)->close();
            return *hash;
        }
        // usurped, dropped and invalid in object form also end the watch. usurped is not passed to
        // the observer.
        if (auto usurped = result->member("usurped")) {
            return fail("transaction usurped by " +
                        (usurped->string() ? shortened(*usurped->string()) : "unknown"));
        }
        if (result->member("dropped")) {
            notify(WatchStatus::Kind::Dropped);
            return fail("transaction dropped from pool");
        }
        if (result->member("invalid")) {
            notify(WatchStatus::Kind::Invalid);
            return fail("transaction became invalid");
        }
        // retracted, finalityTimeout and statuses not named here
    }
}

}  // namespace velmora_coinage
