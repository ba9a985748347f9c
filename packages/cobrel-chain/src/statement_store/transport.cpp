/*
 * Chooses the statement store's endpoints and dialect from the environment or a process-wide
 * override, and carries single JSON-RPC exchanges to those endpoints over WebSockets.
 * active_endpoints prefers the override held under override_mutex to the comma list in the
 * endpoints setting, which itself falls back to one default endpoint. rpc_submit hex-encodes a
 * statement and walks the endpoints with ws_request, and submit_verdict turns the first answered
 * result into success or a rejection. subscribe sends a subscription request on a connection the
 * caller keeps open and returns the subscription id. Network failures become Error values whose
 * kind and text name the stage that failed, and detail::all_endpoints_failed folds the last
 * endpoint's failure into one error.
 */
#include "velmora_chain/statement_store/transport.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "velmora_log/log.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/quote.hpp"
#include "velmora_text/setting.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_chain::statement_store::transport {
namespace {

using velmora_text::fmt;

using namespace std::chrono_literals;
using velmora_net::NetError;

// Substrings of endpoint addresses whose nodes speak the expiry dialect.
constexpr std::array<std::string_view, 4> kExpiryDomainMarkers = {
    "lab.cobrel.network",
    "testnet.cobrel.network",
    "orvaline.network",
    "polkadot.io",
};

// Status strings that submit_verdict treats as acceptance when the result is an object; a bare
// string result is accepted only when it is "ok".
constexpr std::array<std::string_view, 6> kAcceptedStatuses = {
    "ok", "new", "known", "accepted", "submitted", "knownExpired"};

// Guards endpoint_override; active_endpoints holds it only while copying the override, and
// set_endpoint_override holds it while replacing it.
std::mutex override_mutex;
// Never destroyed: detached subscription threads read it until the process ends.
std::optional<std::vector<std::string>>& endpoint_override =
    *new std::optional<std::vector<std::string>>();

// Returns a view into s, so s must outlive the result; an empty or all-blank input gives an empty
// view, and "  Expiry\n" gives "Expiry".
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

// An unset variable gives the single default endpoint, and so does a value that splits into no
// entries (with a warning), so the result is never empty.
std::vector<std::string> configured_endpoints() {
    auto value = velmora_text::env_text(kEndpointsVar);
    if (!value) return {kDefaultEndpoint};
    auto out = velmora_text::comma_list(*value);
    if (out.empty()) {
        velmora_log::warn(kLogTarget, fmt("[ss] {} was set but did not contain any usable "
                                          "endpoints; falling back to defaults",
                                          kEndpointsVar));
        return {kDefaultEndpoint};
    }
    return out;
}

// An override wins even when it holds an empty vector, so this can return no endpoints, the case
// all_endpoints_failed_error words as "no endpoints configured". The lock is released before the
// environment is read.
std::vector<std::string> active_endpoints() {
    {
        std::lock_guard lock(override_mutex);
        if (endpoint_override) return *endpoint_override;
    }
    return configured_endpoints();
}

// Passing nullopt clears the override, so the endpoints setting applies again.
void set_endpoint_override(std::optional<std::vector<std::string>> endpoints) {
    std::lock_guard lock(override_mutex);
    endpoint_override = std::move(endpoints);
}

namespace {

// The dialect a setting's value names (true: priority), any case, blanks trimmed.
std::optional<bool> named_dialect(std::string_view value) {
    // Only ASCII letters are lowered, so "  Upstream " becomes "upstream" and gives true, while an
    // unknown name gives nullopt.
    std::string name(trim(value));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "legacy" || name == "expiry" || name == "android" || name == "legacy-expiry")
        return false;
    if (name == "upstream" || name == "priority" || name == "upstream-priority") return true;
    return std::nullopt;
}

}  // namespace

// true means the priority dialect. A recognised setting decides outright; an unrecognised one is
// logged and ignored. Inference looks only at configured_endpoints, not at the override, and any
// endpoint containing one of the expiry markers (for example polkadot.io) selects expiry. With no
// match, priority is assumed.
bool configured_dialect() {
    if (auto value = velmora_text::env_text(kDialectVar)) {
        if (auto named = named_dialect(*value)) return *named;
        velmora_log::warn(kLogTarget, fmt("[ss] unrecognized {}={}; inferring from endpoint family",
                                          kDialectVar, velmora_text::quote(*value)));
    }
    for (const auto& endpoint : configured_endpoints()) {
        for (auto marker : kExpiryDomainMarkers) {
            if (endpoint.find(marker) != std::string::npos) return false;
        }
    }
    return true;
}

// Reads the raw environment value rather than env_text so that a value which is not UTF-8 is
// caught and shown in repaired form. An unset or blank value passes, leaving configured_dialect to
// infer from the endpoints.
std::expected<void, std::string> check_dialect_setting() {
    const char* raw = std::getenv(kDialectVar);
    if (raw == nullptr || trim(raw).empty()) return {};
    if (velmora_text::is_valid_utf8(raw) && named_dialect(raw)) return {};
    return std::unexpected(
        fmt("{} must be priority (or upstream, upstream-priority) or expiry (or legacy, "
            "legacy-expiry, android), not {}",
            kDialectVar, velmora_text::quote(velmora_text::to_valid_utf8(raw))));
}

// Every stage gets 10 s, messages and frames are bounded by kMaxResponseBytes, redirects are
// refused and only the first resolved address is tried.
velmora_net::WsOptions ws_options() {
    velmora_net::WsOptions o;
    o.connect_timeout = 10s;
    o.handshake_timeout = 10s;
    o.read_timeout = 10s;
    o.write_timeout = 10s;
    o.max_message_size = kMaxResponseBytes;
    o.max_frame_size = kMaxResponseBytes;
    o.max_redirects = 0;
    o.first_address_only = true;
    return o;
}

// A length equal to the limit passes; one byte more fails.
std::expected<void, std::string> check_ws_response_size(std::size_t length) {
    if (length <= kMaxResponseBytes) return {};
    return std::unexpected(
        fmt("WS response too large: {} bytes (limit {})", length, kMaxResponseBytes));
}

// nullopt means no endpoint was tried at all.
std::string all_endpoints_failed_error(const std::optional<std::string>& last_failure) {
    if (!last_failure) {
        return fmt(
            "all statement store endpoints failed (override with {}); no endpoints configured",
            kEndpointsVar);
    }
    return fmt("all statement store endpoints failed (override with {}); last failure: {}",
               kEndpointsVar, *last_failure);
}

// No topics, or an empty list, subscribes to everything as ["any"]; two topics give
// [{"matchAny":["0x…","0x…"]}], each 32-byte topic hex-encoded with a prefix.
nlohmann::json statement_subscribe_params(
    const std::optional<std::vector<std::array<std::uint8_t, 32>>>& topics) {
    if (!topics || topics->empty()) return nlohmann::json::array({"any"});
    auto list = nlohmann::json::array();
    for (const auto& t : *topics)
        list.push_back(velmora_text::hex_prefixed(t));
    return nlohmann::json::array({nlohmann::json{{"matchAny", list}}});
}

namespace {

// Builds an Error with only kind, text and the optional network error set; the remaining fields
// stay empty.
Error failure(Error::Kind kind, std::string text, std::optional<NetError> net = std::nullopt) {
    return Error{kind, std::move(text), std::move(net), std::nullopt, std::nullopt, {}, {}};
}

// Every case gives Error::Kind::Connect; only the text differs by stage. Any network error kind
// not listed is reported as a handshake failure.
Error connect_failure(std::string_view endpoint, const NetError& e) {
    switch (e.kind) {
        case NetError::Kind::InvalidUrl:
            return failure(Error::Kind::Connect, "bad WS URL: " + e.message(), e);
        case NetError::Kind::NoHost:
            return failure(Error::Kind::Connect, "no host in endpoint", e);
        case NetError::Kind::Resolve:
            return failure(Error::Kind::Connect, "DNS resolve: " + e.message(), e);
        case NetError::Kind::NoAddress: {
            // The host is taken from the parsed URL; if the endpoint does not parse, the whole
            // endpoint string is named instead.
            auto url = velmora_net::parse_url(endpoint);
            return failure(
                Error::Kind::Connect,
                "DNS resolve: no addresses for " + (url ? url->host : std::string(endpoint)), e);
        }
        case NetError::Kind::Connect:
            return failure(Error::Kind::Connect, "TCP connect failed: " + e.message(), e);
        default:
            return failure(Error::Kind::Connect, "WS handshake failed: " + e.message(), e);
    }
}

}  // namespace

namespace detail {

// Consumes last. Without it, the text says no endpoints were configured. With it, the text names
// the endpoint and its failure, and the cause's network error, JSON error kind, kind, endpoint and
// text are kept in the new error so callers can inspect what failed last.
Error all_endpoints_failed(std::optional<std::pair<std::string, Error>> last) {
    if (!last) return failure(Error::Kind::AllEndpointsFailed, all_endpoints_failed_error({}));
    auto& [endpoint, cause] = *last;
    Error out = failure(Error::Kind::AllEndpointsFailed,
                        all_endpoints_failed_error(fmt("{}: {}", endpoint, cause.text)),
                        std::move(cause.net));
    out.json = cause.json;
    out.last = cause.kind;
    out.endpoint = std::move(endpoint);
    out.last_text = std::move(cause.text);
    return out;
}

Error deadline_passed() {
    return failure(Error::Kind::Deadline, "deadline passed");
}

}  // namespace detail

std::expected<velmora_net::WebSocket, Error> connect(std::string_view endpoint,
                                                     const velmora_net::WsOptions& options) {
    auto connection = velmora_net::WebSocket::connect(endpoint, options);
    if (!connection) return std::unexpected(connect_failure(endpoint, connection.error()));
    return std::move(*connection);
}

// One request, one reply: the connection is opened here and closed once a reply is taken, so
// nothing survives the call.
std::expected<std::string, Error> ws_request(std::string_view endpoint, std::string_view request,
                                             const RequestOptions& options) {
    // The options' read and write time-outs are the connection's from here on.
    auto connection = connect(endpoint, options.ws);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto& ws = *connection;
    if (auto sent = ws.send_text(request); !sent)
        return std::unexpected(
            failure(Error::Kind::Send, "WS send failed: " + sent.error().message(), sent.error()));
    // Frames passed over do not restart the wait for the reply: each read waits only for what
    // is left of the first read's time-out (at least a millisecond, so it can still time out),
    // and a frame passed over after the deadline ends the wait, since a node that keeps frames
    // coming would never let a read time out.
    const bool timed = options.ws.read_timeout.has_value();
    // Without a read time-out the deadline is just now, but it is never consulted because timed is
    // false.
    const auto reply_deadline =
        Clock::now() + options.ws.read_timeout.value_or(velmora_net::Millis{});
    for (;;) {
        // Example: with a 10 s time-out and a frame passed over after 7 s, the next read waits 3
        // s; once past the deadline every read waits 1 ms.
        if (timed)
            ws.set_read_timeout(std::max(
                std::chrono::duration_cast<velmora_net::Millis>(reply_deadline - Clock::now()),
                velmora_net::Millis{1}));
        auto msg = ws.read();
        if (!msg) {
            const NetError& e = msg.error();
            if (e.kind == NetError::Kind::Closed)
                return std::unexpected(failure(Error::Kind::Closed, "connection closed", e));
            // The text comes from check_ws_response_size, given the size the read reported.
            if (e.kind == NetError::Kind::TooLarge) {
                ws.close();
                return std::unexpected(
                    failure(Error::Kind::TooLarge, check_ws_response_size(e.size).error(), e));
            }
            return std::unexpected(failure(Error::Kind::Read, "WS read failed: " + e.message(), e));
        }
        // Any non-text frame is skipped unless binary_replies is set; with it, a binary frame is
        // taken as the reply only if its bytes are valid UTF-8.
        if (msg->kind != velmora_net::WsMessage::Kind::Text) {
            if (!options.binary_replies) {
                if (timed && Clock::now() >= reply_deadline) {
                    ws.close();
                    // The time-out is built by hand so that callers see the same error kind as
                    // when a read itself times out.
                    NetError e;
                    e.kind = NetError::Kind::Timeout;
                    e.detail = "read timed out";
                    e.timed_out = true;
                    return std::unexpected(
                        failure(Error::Kind::Read, "WS read failed: " + e.message(), e));
                }
                continue;
            }
            if (!velmora_text::is_valid_utf8(msg->data)) {
                ws.close();
                return std::unexpected(
                    failure(Error::Kind::NotUtf8, "binary response is not UTF-8"));
            }
        }
        ws.close();
        // The size is checked again on the received data, whatever the frame limit let through.
        if (auto size = check_ws_response_size(msg->data.size()); !size)
            return std::unexpected(failure(Error::Kind::TooLarge, size.error()));
        return std::move(msg->data);
    }
}

// Sends statement_submit with id 1 and the statement as one hex string. The first endpoint whose
// reply carries no error member decides the outcome.
std::expected<void, Error> rpc_submit(std::span<const std::uint8_t> statement) {
    const std::string text = velmora_jsonrpc::request(
        1, "statement_submit", nlohmann::json::array({velmora_text::hex_prefixed(statement)}));
    // An endpoint that answers with a result decides (a refusal too); one that fails to answer
    // passes the statement on to the next.
    using Verdict = std::expected<void, Error>;
    // The lambda's outer error means "try the next endpoint" (connection, parse or RPC errors). A
    // returned Verdict, even a rejection, stops the walk.
    auto decided = walk_endpoints<Verdict>(
        active_endpoints(), std::nullopt,
        [&](const std::string& endpoint) -> std::expected<Verdict, Error> {
            velmora_log::info(kLogTarget, fmt("[ss] submitting statement to {}", endpoint));
            auto reply = ws_request(endpoint, text);
            if (!reply) {
                velmora_log::warn(
                    kLogTarget, fmt("[ss] WS error for {}: {}", endpoint, reply.error().message()));
                return std::unexpected(std::move(reply.error()));
            }
            velmora_jsonrpc::Reader parsed;
            if (auto read = parsed.read(*reply); !read) {
                velmora_log::warn(kLogTarget, fmt("[ss] failed to parse response from {}: {}",
                                                  endpoint, read.error().message()));
                Error out = failure(Error::Kind::Json, "parse response: " + read.error().message());
                out.json = read.error().kind;
                return std::unexpected(std::move(out));
            }
            const auto root = *parsed.root();
            // An RPC error counts as no answer, so the statement goes on to the next endpoint.
            if (auto error = root.member("error")) {
                auto err = error->excerpt();
                velmora_log::warn(kLogTarget, fmt("[ss] RPC error from {}: {}", endpoint, err));
                return std::unexpected(failure(Error::Kind::Rpc, "RPC error: " + err));
            }
            const auto result = root.member("result");
            velmora_log::info(kLogTarget, fmt("[ss] statement submitted: {}",
                                              velmora_jsonrpc::debug_form(result)));
            return submit_verdict(result);
        });
    // An outer error means no endpoint decided; otherwise the decided Verdict, success or
    // rejection, is returned as it is.
    if (!decided) return std::unexpected(std::move(decided.error()));
    return std::move(*decided);
}

// A string result is accepted only as "ok"; any other string is a rejection quoting it. For an
// object, a missing or non-string status becomes an empty view, which is not in the list and so is
// rejected. {"status":"knownExpired"} passes; {"status":"invalid","reason":"bad proof"} gives
// "statement rejected: bad proof", and without a reason "unknown". A missing result or any other
// type is Unexpected.
std::expected<void, Error> submit_verdict(const std::optional<velmora_jsonrpc::Value>& result) {
    if (auto s = result ? result->string() : std::nullopt) {
        if (*s == "ok") return {};
        return std::unexpected(
            failure(Error::Kind::Rejected, "statement rejected: " + velmora_text::excerpt(*s)));
    }
    if (result && result->is_object()) {
        std::string_view status;
        if (auto it = result->member("status"); it && it->string()) status = *it->string();
        if (std::find(kAcceptedStatuses.begin(), kAcceptedStatuses.end(), status) !=
            kAcceptedStatuses.end()) {
            return {};
        }
        std::string reason = "unknown";
        if (auto it = result->member("reason"); it && it->string())
            reason = velmora_text::excerpt(*it->string());
        return std::unexpected(failure(Error::Kind::Rejected, "statement rejected: " + reason));
    }
    return std::unexpected(
        failure(Error::Kind::Unexpected,
                "unexpected statement_submit result: " + velmora_jsonrpc::debug_form(result)));
}

// Reads exactly one frame as the reply, under the connection's own read time-out, and treats a
// non-text frame as an error. Unlike ws_request, the connection stays open so the caller can read
// notifications on it.
std::expected<std::string, Error> subscribe(
    velmora_net::WebSocket& connection,
    const std::optional<std::vector<std::array<std::uint8_t, 32>>>& topics) {
    const auto request = velmora_jsonrpc::request(1, "statement_subscribeStatement",
                                                  statement_subscribe_params(topics));
    if (auto sent = connection.send_text(request); !sent)
        return std::unexpected(failure(Error::Kind::Send, sent.error().message(), sent.error()));
    auto msg = connection.read();
    if (!msg) {
        const NetError& e = msg.error();
        if (e.kind == NetError::Kind::Closed)
            return std::unexpected(
                failure(Error::Kind::Closed, velmora_net::debug_text(e.close), e));
        if (e.kind == NetError::Kind::TooLarge)
            return std::unexpected(
                failure(Error::Kind::TooLarge, check_ws_response_size(e.size).error(), e));
        return std::unexpected(failure(Error::Kind::Read, e.message(), e));
    }
    if (msg->kind != velmora_net::WsMessage::Kind::Text)
        return std::unexpected(failure(Error::Kind::NotText, velmora_net::debug_text(*msg)));
    if (auto size = check_ws_response_size(msg->data.size()); !size)
        return std::unexpected(failure(Error::Kind::TooLarge, size.error()));
    velmora_jsonrpc::Reader reply;
    if (auto read = reply.read(msg->data); !read) {
        Error out = failure(Error::Kind::Json, read.error().message());
        out.json = read.error().kind;
        return std::unexpected(std::move(out));
    }
    if (auto error = reply.root()->member("error"))
        return std::unexpected(failure(Error::Kind::Rpc, error->excerpt()));
    auto id = reply.root()->member("result");
    // A missing or non-string result gives Unexpected with empty text.
    if (!id || !id->string()) return std::unexpected(failure(Error::Kind::Unexpected, {}));
    return std::string(*id->string());
}

}  // namespace velmora_chain::statement_store::transport
