#pragma once
// What the People-chain modules share: the request text, the endpoint walk over HTTP POST with
// the 30-second deadline, and reading a node's reply with bounded nesting.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_chain_core::detail {

inline constexpr std::chrono::seconds kRequestTimeout{30};

// {"id":1,"jsonrpc":"2.0","method":<method>,"params":<params>}, compact.
std::string request_text(std::string_view method, const nlohmann::json& params);

struct Walk {
    std::string_view tag;     // "[registration]" or "[identity]"
    std::string_view target;  // log target
    bool warn_on_status;      // warn about a status outside 2xx (the body is used all the same)
};

// Posts `body` to each endpoint in order until one delivers a UTF-8 body, which is returned.
// Each endpoint that fails is logged and, when `failures` is given, recorded as
// "<endpoint> request error: ...", "<endpoint> read error: ..." or
// "<endpoint> non-UTF8 response: ...". None when every endpoint failed.
std::optional<std::string> post_first(const std::vector<std::string>& endpoints,
                                      std::string_view body, const Walk& walk,
                                      std::vector<std::string>* failures = nullptr,
                                      std::chrono::milliseconds timeout = kRequestTimeout);

// A node's reply, read in place (nesting bounded, no tree); not JSON or too deep gives the
// reader's message.
std::expected<velmora_jsonrpc::Reader, std::string> parse_reply(std::string_view text);

// The top-level member `name` of a reply (none when the reply is not an object or lacks it).
std::optional<velmora_jsonrpc::Value> member(const velmora_jsonrpc::Reader& reply,
                                             std::string_view name);

}  // namespace velmora_chain_core::detail
