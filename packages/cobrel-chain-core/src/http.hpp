#pragma once
// What the People-chain modules share: the request text, the endpoint walk over HTTP POST with
// the 30-second deadline, and reading a node's reply with bounded nesting.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// A node's reply as a value (nesting bounded); not JSON or too deep gives the reader's message.
std::expected<nlohmann::json, std::string> parse_reply(std::string_view text);
// Compact JSON text of a value from parse_reply (invalid UTF-8 in strings replaced).
std::string compact(const nlohmann::json& value);

}  // namespace velmora_chain_core::detail
