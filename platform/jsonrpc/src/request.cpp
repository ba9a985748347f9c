#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_jsonrpc {
namespace {

std::string head(std::uint64_t id, std::string_view method) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
    out += compact(nlohmann::json(std::string(method)));
    return out;
}

}  // namespace

std::string request(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    return head(id, method) + ",\"params\":" + compact(params) + "}";
}

std::string request(std::uint64_t id, std::string_view method) {
    return head(id, method) + "}";
}

}  // namespace velmora_jsonrpc
