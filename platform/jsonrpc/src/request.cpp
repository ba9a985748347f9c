/*
 * Builds JSON-RPC 2.0 request envelopes as compact text with the members in a fixed order: head
 * writes the id, the version and the method name escaped through the JSON library, and each
 * request overload appends params (a library value, a Value's own text, or none) and the closing
 * brace.
 */
#include <nlohmann/json.hpp>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_jsonrpc {
namespace {

// What the program itself built, as compact text; invalid UTF-8 in strings is replaced.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string head(std::uint64_t id, std::string_view method) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
    out += dump(nlohmann::json(std::string(method)));
    return out;
}

}  // namespace

std::string request(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    return head(id, method) + ",\"params\":" + dump(params) + "}";
}

std::string request(std::uint64_t id, std::string_view method, const Value& params) {
    return head(id, method) + ",\"params\":" + params.text() + "}";
}

std::string request(std::uint64_t id, std::string_view method) {
    return head(id, method) + "}";
}

}  // namespace velmora_jsonrpc
