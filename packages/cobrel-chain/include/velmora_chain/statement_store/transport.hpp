#pragma once
// The statement-store transport: where the nodes are, which statement dialect they speak, one
// JSON-RPC request over a fresh WebSocket, and the submission of one encoded statement.
// Blocking and stateless apart from the optional endpoint override; the environment is read
// again at every call. Errors keep the kind of the layer below (network, JSON) beside their
// message text.
// Thread: any thread; only the endpoint override is shared, behind its own lock.
// Secrets: none (statements are public once submitted).
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_net/net.hpp"

namespace velmora_chain::statement_store::transport {

inline constexpr const char* kEndpointsVar = "COBREL_STATEMENT_STORE_WS_ENDPOINTS";
inline constexpr const char* kDialectVar = "COBREL_STATEMENT_STORE_DIALECT";
inline constexpr std::size_t kMaxResponseBytes = 16777216;
inline constexpr std::string_view kLogTarget = "velmora_chain::statement_store::transport";

// The built-in endpoint (the test People chain's statement store).
inline constexpr const char* kDefaultEndpoint = "wss://paseo-people-next-rpc.polkadot.io";

// Returns: the comma-separated addresses of kEndpointsVar, blanks trimmed and empty pieces
// dropped; kDefaultEndpoint when it is unset or holds no address (with a warning).
// Thread: reads the environment (not against a concurrent setenv).
std::vector<std::string> configured_endpoints();
// Returns: a copy of the override when one is set (even an empty list), else
// configured_endpoints().
// Thread: any; the override is read under its lock.
std::vector<std::string> active_endpoints();
// Sets (a list) or clears (nullopt) the process-wide endpoint override.
// Thread: any; callers reading it afterwards see the new list (a walk already started keeps the
// list it copied).
void set_endpoint_override(std::optional<std::vector<std::string>> endpoints);
// true: priority dialect (field 2 is a u32); false: expiry dialect (field 2 is a u64). A bool,
// because the encoders take the dialect as the bool `priority_dialect`.
// kDialectVar when it names a dialect; else (with a warning when set) the expiry dialect if a
// configured endpoint's address carries a marker of such nodes, the priority dialect otherwise.
// The names (any case, blanks trimmed): priority, upstream, upstream-priority; expiry, legacy,
// legacy-expiry, android. The inference looks at configured_endpoints(), not the override.
// Thread: reads the environment (not against a concurrent setenv).
bool configured_dialect();
// The dialect setting, when set and not blank, names a dialect; the message names the setting.
// Errors: "{kDialectVar} must be priority (or upstream, upstream-priority) or expiry (or legacy,
// legacy-expiry, android), not {quoted value}" (invalid UTF-8 replaced before quoting).
// Thread: reads the environment (not against a concurrent setenv).
std::expected<void, std::string> check_dialect_setting();

// The connection settings of every statement-store connection of the kit: 16 MiB message and
// frame limits, no redirect, first resolved address only, 10 s connect, handshake, read and
// write limits.
// Thread: any (a fresh value).
velmora_net::WsOptions ws_options();

struct Error {
    enum class Kind {
        Connect,             // no connection (the network kind says why)
        Send,                // sending the request failed (network kind)
        Read,                // reading the reply failed (network kind)
        Closed,              // the node closed the connection before answering (`net->close`)
        TooLarge,            // a message past kMaxResponseBytes
        NotUtf8,             // a binary reply that is not UTF-8 text
        Json,                // the reply is not JSON or nests too deep (JSON kind)
        Rpc,                 // the node answered with a JSON-RPC error member
        Rejected,            // the node refused the statement
        Unexpected,          // a result of another shape
        NotText,             // a binary or control frame where a text answer was due
        AllEndpointsFailed,  // no endpoint decided; `last` is the last endpoint's failure kind
        Deadline,            // the walk's deadline passed before this endpoint was tried
    };
    Kind kind;
    std::string text;
    std::optional<velmora_net::NetError> net;
    std::optional<velmora_jsonrpc::Error::Kind> json;
    // AllEndpointsFailed: the last endpoint tried, its failure's kind and bare text (none and
    // empty when no endpoint was tried); `net` and `json` are that failure's.
    std::optional<Kind> last;
    std::string endpoint;
    std::string last_text;
    const std::string& message() const { return text; }
};

using Clock = std::chrono::steady_clock;

// One endpoint's try: its result, or why it failed (the walk then tries the next endpoint). An
// attempt that decides for the whole walk (a node's refusal, a stop request) succeeds with a
// value saying so.
template <class T>
using Attempt = std::function<std::expected<T, Error>(const std::string& endpoint)>;

// The endpoint walk of every statement-store exchange: `attempt` runs for each endpoint in
// order until one succeeds. No endpoint is started once `deadline` has passed (nullopt: only the
// attempts' own time-outs bound the walk); the first one skipped fails with Deadline "deadline
// passed".
// Returns: the first success.
// Errors: AllEndpointsFailed, text all_endpoints_failed_error("{endpoint}: {failure text}") (no
// endpoints configured for an empty list), the last failure in `last`, `endpoint`, `last_text`,
// `net` and `json`.
// Thread: the caller's; `attempt` runs on it, one endpoint at a time.
template <class T>
std::expected<T, Error> walk_endpoints(const std::vector<std::string>& endpoints,
                                       std::optional<Clock::time_point> deadline,
                                       const Attempt<T>& attempt);
namespace detail {
// walk_endpoints' parts: the failure made from the last endpoint's (none: nothing was tried),
// and the failure of the first endpoint skipped at the deadline.
Error all_endpoints_failed(std::optional<std::pair<std::string, Error>> last);
Error deadline_passed();
}  // namespace detail

// Returns: a connection opened with `options` (their read and write time-outs are its own).
// Errors: Connect, the network failure in `net`, text "bad WS URL: {}", "no host in endpoint",
// "DNS resolve: {}", "DNS resolve: no addresses for {host}", "TCP connect failed: {}" or "WS
// handshake failed: {}" (TLS and upgrade).
// Thread: any.
std::expected<velmora_net::WebSocket, Error> connect(std::string_view endpoint,
                                                     const velmora_net::WsOptions& options);

// How one request goes: the connection settings (ws_options() by default; their read and
// write time-outs apply to the exchange) and whether a binary reply holding UTF-8 text counts
// as the reply (by default binary messages are passed over).
struct RequestOptions {
    velmora_net::WsOptions ws = ws_options();
    bool binary_replies = false;
};

// One request over a fresh connection: the first reply text. The reply is not parsed; the
// connection is closed before returning. Each step waits at most its time-out in options.ws.
// Errors: Connect (see connect), Send "WS send failed: {}", Closed "connection
// closed", TooLarge (see check_ws_response_size), Read "WS read failed: {}" (a read time-out
// among them), NotUtf8 "binary response is not UTF-8".
// Thread: any; the connection is the call's own.
std::expected<std::string, Error> ws_request(std::string_view endpoint, std::string_view request,
                                             const RequestOptions& options = {});
// Sends statement_submit with the encoded statement to each active endpoint in order until one
// answers with a result: "ok", or an object whose status is ok, new, known, accepted,
// submitted or knownExpired, succeeds.
// Errors: Rejected "statement rejected: {reason}" (the node refused; no other endpoint is
// tried), Unexpected "unexpected statement_submit result: {}", and AllEndpointsFailed when every
// endpoint failed to answer (transport, parse or JSON-RPC error; `last` holds the last kind).
std::expected<void, Error> rpc_submit(std::span<const std::uint8_t> statement);

// The node's verdict on a submitted statement from the reply's `result` member: a string is
// accepted only as "ok", an object by its `status` (ok, new, known, accepted, submitted,
// knownExpired). Errors: Rejected ("statement rejected: " and the string or the object's
// `reason`, "unknown" without one), Unexpected ("unexpected statement_submit result: " and its
// debug form) for any other shape or none. Thread: any.
std::expected<void, Error> submit_verdict(const std::optional<velmora_jsonrpc::Value>& result);

// Subscribes on an open connection (`topics` as statement_subscribe_params) and reads the
// answer. Returns the subscription id. Errors, each with the bare detail as text so callers word
// their own messages: Send, Read (the network message), Closed (the close frame's debug text),
// TooLarge (the size message), NotText (the frame's debug text), Json (the parse message), Rpc
// (an excerpt of the error member), Unexpected (no string id; empty text). Thread: the
// connection's owner.
std::expected<std::string, Error> subscribe(
    velmora_net::WebSocket& connection,
    const std::optional<std::vector<std::array<std::uint8_t, 32>>>& topics);

// Returns: ["any"] for no topics (or an empty list), else [{"matchAny": ["0x…", …]}].
nlohmann::json statement_subscribe_params(
    const std::optional<std::vector<std::array<std::uint8_t, 32>>>& topics);
// Errors: "WS response too large: {n} bytes (limit {kMaxResponseBytes})" above the limit.
std::expected<void, std::string> check_ws_response_size(std::size_t length);
// Returns: "all statement store endpoints failed (override with {var}); last failure: {}", or
// "…; no endpoints configured" when nothing was tried.
std::string all_endpoints_failed_error(const std::optional<std::string>& last_failure);

template <class T>
std::expected<T, Error> walk_endpoints(const std::vector<std::string>& endpoints,
                                       std::optional<Clock::time_point> deadline,
                                       const Attempt<T>& attempt) {
    std::optional<std::pair<std::string, Error>> last;
    for (const auto& endpoint : endpoints) {
        if (deadline && Clock::now() >= *deadline) {
            last.emplace(endpoint, detail::deadline_passed());
            break;
        }
        auto outcome = attempt(endpoint);
        if (outcome) return outcome;
        last.emplace(endpoint, std::move(outcome.error()));
    }
    return std::unexpected(detail::all_endpoints_failed(std::move(last)));
}

}  // namespace velmora_chain::statement_store::transport
