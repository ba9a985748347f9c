#include "velmora_chain/statement_store/transport.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "velmora_log/log.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/quote.hpp"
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

constexpr std::array<std::string_view, 6> kAcceptedStatuses = {
    "ok", "new", "known", "accepted", "submitted", "knownExpired"};

std::mutex override_mutex;
// Never destroyed: detached subscription threads read it until the process ends.
std::optional<std::vector<std::string>>& endpoint_override =
    *new std::optional<std::vector<std::string>>();

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// An environment variable that is set and valid text.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !velmora_text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string debug_form(const nlohmann::json* member) {
    if (member == nullptr) return "None";
    const auto& v = *member;
    std::string inner;
    if (v.is_string()) {
        inner = "String(" + velmora_text::quote(v.get_ref<const std::string&>()) + ")";
    } else if (v.is_number()) {
        inner = "Number(" + v.dump() + ")";
    } else if (v.is_boolean()) {
        inner = std::string("Bool(") + (v.get<bool>() ? "true" : "false") + ")";
    } else if (v.is_null()) {
        inner = "Null";
    } else if (v.is_array()) {
        inner = "Array(" + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    } else {
        inner = "Object(" + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    }
    return "Some(" + inner + ")";
}

std::vector<std::string> configured_endpoints() {
    auto value = env_text(kEndpointsVar);
    if (!value) return {kDefaultEndpoint};
    std::vector<std::string> out;
    std::string_view rest = *value;
    for (;;) {
        auto comma = rest.find(',');
        auto piece = trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (out.empty()) {
        velmora_log::warn(kLogTarget, fmt("[ss] {} was set but did not contain any usable "
                                          "endpoints; falling back to defaults",
                                          kEndpointsVar));
        return {kDefaultEndpoint};
    }
    return out;
}

std::vector<std::string> active_endpoints() {
    {
        std::lock_guard lock(override_mutex);
        if (endpoint_override) return *endpoint_override;
    }
    return configured_endpoints();
}

void set_endpoint_override(std::optional<std::vector<std::string>> endpoints) {
    std::lock_guard lock(override_mutex);
    endpoint_override = std::move(endpoints);
}

bool configured_dialect() {
    if (auto value = env_text(kDialectVar)) {
        std::string name(trim(*value));
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (name == "legacy" || name == "expiry" || name == "android" || name == "legacy-expiry")
            return false;
        if (name == "upstream" || name == "priority" || name == "upstream-priority") return true;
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

void configure_ws_stream_timeouts(velmora_net::WebSocket& connection,
                                  std::optional<std::chrono::milliseconds> read_timeout,
                                  std::optional<std::chrono::milliseconds> write_timeout) {
    connection.set_read_timeout(read_timeout);
    connection.set_write_timeout(write_timeout);
}

std::expected<void, std::string> check_ws_response_size(std::size_t length) {
    if (length <= kMaxResponseBytes) return {};
    return std::unexpected(
        fmt("WS response too large: {} bytes (limit {})", length, kMaxResponseBytes));
}

std::string all_endpoints_failed_error(const std::optional<std::string>& last_failure) {
    if (!last_failure) {
        return fmt(
            "all statement store endpoints failed (override with {}); no endpoints configured",
            kEndpointsVar);
    }
    return fmt("all statement store endpoints failed (override with {}); last failure: {}",
               kEndpointsVar, *last_failure);
}

nlohmann::json statement_subscribe_params(
    const std::optional<std::vector<std::array<std::uint8_t, 32>>>& topics) {
    if (!topics || topics->empty()) return nlohmann::json::array({"any"});
    auto list = nlohmann::json::array();
    for (const auto& t : *topics)
        list.push_back(velmora_text::hex_prefixed(t));
    return nlohmann::json::array({nlohmann::json{{"matchAny", list}}});
}

std::expected<std::string, std::string> ws_request(std::string_view endpoint,
                                                   std::string_view request) {
    auto connection = velmora_net::WebSocket::connect(endpoint, ws_options());
    if (!connection) {
        const NetError& e = connection.error();
        switch (e.kind) {
            case NetError::Kind::InvalidUrl:
                return std::unexpected("bad WS URL: " + e.message());
            case NetError::Kind::NoHost:
                return std::unexpected("no host in endpoint");
            case NetError::Kind::Resolve:
                return std::unexpected("DNS resolve: " + e.message());
            case NetError::Kind::NoAddress: {
                auto url = velmora_net::parse_url(endpoint);
                return std::unexpected("DNS resolve: no addresses for " +
                                       (url ? url->host : std::string(endpoint)));
            }
            case NetError::Kind::Connect:
                return std::unexpected("TCP connect failed: " + e.message());
            default:
                return std::unexpected("WS handshake failed: " + e.message());
        }
    }
    auto& ws = *connection;
    configure_ws_stream_timeouts(ws, 10s, 10s);
    if (auto sent = ws.send_text(request); !sent)
        return std::unexpected("WS send failed: " + sent.error().message());
    for (;;) {
        auto msg = ws.read();
        if (!msg) {
            const NetError& e = msg.error();
            if (e.kind == NetError::Kind::Closed) return std::unexpected("connection closed");
            if (e.kind == NetError::Kind::TooLarge) {
                ws.close();
                return std::unexpected(check_ws_response_size(e.size).error());
            }
            return std::unexpected("WS read failed: " + e.message());
        }
        if (msg->kind != velmora_net::WsMessage::Kind::Text) continue;
        ws.close();
        if (auto size = check_ws_response_size(msg->data.size()); !size)
            return std::unexpected(size.error());
        return std::move(msg->data);
    }
}

std::expected<void, std::string> rpc_submit(std::span<const std::uint8_t> statement) {
    nlohmann::json request = {
        {"id", 1},
        {"jsonrpc", "2.0"},
        {"method", "statement_submit"},
        {"params", nlohmann::json::array({velmora_text::hex_prefixed(statement)})}};
    const std::string text = request.dump();
    std::optional<std::string> last_failure;
    for (const auto& endpoint : active_endpoints()) {
        velmora_log::info(kLogTarget, fmt("[ss] submitting statement to {}", endpoint));
        auto reply = ws_request(endpoint, text);
        if (!reply) {
            velmora_log::warn(kLogTarget, fmt("[ss] WS error for {}: {}", endpoint, reply.error()));
            last_failure = fmt("{}: {}", endpoint, reply.error());
            continue;
        }
        nlohmann::json parsed;
        try {
            parsed = nlohmann::json::parse(*reply);
        } catch (const nlohmann::json::exception& e) {
            velmora_log::warn(kLogTarget,
                              fmt("[ss] failed to parse response from {}: {}", endpoint, e.what()));
            last_failure = fmt("{}: parse response: {}", endpoint, e.what());
            continue;
        }
        if (parsed.is_object() && parsed.contains("error")) {
            auto err =
                parsed["error"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            velmora_log::warn(kLogTarget, fmt("[ss] RPC error from {}: {}", endpoint, err));
            last_failure = fmt("{}: RPC error: {}", endpoint, err);
            continue;
        }
        const nlohmann::json* result = nullptr;
        if (parsed.is_object()) {
            if (auto it = parsed.find("result"); it != parsed.end()) result = &*it;
        }
        velmora_log::info(kLogTarget, fmt("[ss] statement submitted: {}", debug_form(result)));
        if (result != nullptr && result->is_string()) {
            const auto& s = result->get_ref<const std::string&>();
            if (s == "ok") return {};
            return std::unexpected("statement rejected: " + s);
        }
        if (result != nullptr && result->is_object()) {
            std::string status;
            if (auto it = result->find("status"); it != result->end() && it->is_string())
                status = it->get<std::string>();
            if (std::find(kAcceptedStatuses.begin(), kAcceptedStatuses.end(), status) !=
                kAcceptedStatuses.end()) {
                return {};
            }
            std::string reason = "unknown";
            if (auto it = result->find("reason"); it != result->end() && it->is_string())
                reason = it->get<std::string>();
            return std::unexpected("statement rejected: " + reason);
        }
        return std::unexpected("unexpected statement_submit result: " + debug_form(result));
    }
    return std::unexpected(all_endpoints_failed_error(last_failure));
}

}  // namespace velmora_chain::statement_store::transport
