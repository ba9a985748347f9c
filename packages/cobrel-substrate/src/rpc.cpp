#include "velmora_substrate/rpc.hpp"

#include <limits>

#include "velmora_chain/rpc_bridge.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/quote.hpp"

namespace velmora_substrate {

namespace {

using error::Error;
using nlohmann::json;
using velmora_text::hex_prefixed;
using velmora_text::quote;

const char* json_kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        case json::value_t::number_float:
            return "a floating-point number";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "an integer";
        default:
            return "an unknown value";
    }
}

std::string invalid_type(const json& v, std::string_view expected) {
    return std::string("invalid type: ") + json_kind(v) + ", expected " + std::string(expected);
}

// The result text parsed back into a value; its failure is the reader's message.
std::expected<json, std::string> reparse(const std::string& text) {
    auto value = velmora_jsonrpc::parse(text);
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

std::expected<std::string, std::string> string_result(const std::string& text) {
    auto v = reparse(text);
    if (!v) return std::unexpected(v.error());
    if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string"));
    return v->get<std::string>();
}

// A result that is a JSON string holding hex, decoded; `what` names the call in errors.
std::expected<std::vector<std::uint8_t>, Error> hex_result(const std::string& text,
                                                           std::string_view what) {
    auto s = string_result(text);
    if (!s) return std::unexpected(Error::rpc(std::string(what) + " decode: " + s.error()));
    return hex_decode(*s);
}

std::expected<std::uint32_t, std::string> u32_member(const json& v, const char* name) {
    auto it = v.is_object() ? v.find(name) : v.end();
    const bool non_negative_integer =
        it != v.end() &&
        (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0));
    if (!non_negative_integer)
        return std::unexpected("missing " + std::string(name) + " in RuntimeVersion");
    const auto value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::string(name) + " " + std::to_string(value) + " exceeds u32");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string http_url_for(std::string_view url) {
    if (url.starts_with("ws://")) return "http://" + std::string(url.substr(5));
    if (url.starts_with("wss://")) return "https://" + std::string(url.substr(6));
    return std::string(url);
}

std::expected<std::vector<std::uint8_t>, Error> hex_decode(std::string_view text) {
    auto bytes = velmora_text::hex_decode(text, velmora_text::HexPrefix::Required);
    if (bytes) return std::move(*bytes);
    const auto& e = bytes.error();
    using Kind = velmora_text::HexError::Kind;
    if (e.kind == Kind::MissingPrefix)
        return std::unexpected(Error::rpc("hex string missing '0x' prefix: " + quote(text)));
    if (e.kind == Kind::OddLength) {
        return std::unexpected(Error::rpc("hex string has odd length (" + std::to_string(e.digits) +
                                          "): " + quote(text)));
    }
    return std::unexpected(Error::rpc("hex decode error at offset " +
                                      std::to_string(e.position & ~std::size_t{1}) +
                                      ": invalid character " + quote(std::string(1, e.character)) +
                                      " at position " + std::to_string(e.position)));
}

std::expected<H256, Error> parse_h256(std::string_view text) {
    auto bytes = hex_decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != 32) {
        return std::unexpected(
            Error::rpc("expected 32-byte hash, got " + std::to_string(bytes->size()) + " bytes"));
    }
    H256 out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::expected<std::string, Error> build_params_array(const json& first) {
    return build_params_array(first, std::nullopt);
}

std::expected<std::string, Error> build_params_array(const json& first,
                                                     const std::optional<json>& second) {
    json params = json::array({first});
    if (second) params.push_back(*second);
    try {
        return params.dump();
    } catch (const json::exception& e) {
        return std::unexpected(Error::rpc(std::string("params serialise: ") + e.what()));
    }
}

std::expected<std::string, Error> build_params_array(const json& first, const json& second,
                                                     const std::optional<json>& third) {
    json params = json::array({first, second});
    if (third) params.push_back(*third);
    try {
        return params.dump();
    } catch (const json::exception& e) {
        return std::unexpected(Error::rpc(std::string("params serialise: ") + e.what()));
    }
}

std::optional<std::string> build_optional_at_params(const std::optional<H256>& at) {
    if (!at) return std::nullopt;
    return json::array({hex_prefixed(*at)}).dump();
}

std::expected<std::string, Error> build_json_rpc_request(std::uint64_t id, std::string_view method,
                                                         const std::optional<std::string>& params) {
    if (!params) return velmora_jsonrpc::request(id, method);
    auto value = reparse(*params);
    if (!value) return std::unexpected(Error::rpc("params serialise: " + value.error()));
    return velmora_jsonrpc::request(id, method, *value);
}

std::expected<std::string, Error> parse_json_rpc_response(std::string_view text) {
    // The one reader of node replies: a document nested deeper than its limit is an error here,
    // so the result printed below is bounded too.
    auto value = velmora_jsonrpc::parse(text);
    if (!value) {
        return std::unexpected(
            Error::rpc("JSON-RPC response parse error: " + value.error().message()));
    }
    if (value->is_object()) {
        if (auto err = value->find("error"); err != value->end()) {
            std::int64_t code = -1;
            std::string message = "unknown RPC error";
            if (err->is_object()) {
                if (auto c = err->find("code"); c != err->end()) {
                    if (c->is_number_unsigned()) {
                        const auto u = c->get<std::uint64_t>();
                        if (u <=
                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                            code = static_cast<std::int64_t>(u);
                        }
                    } else if (c->is_number_integer()) {
                        code = c->get<std::int64_t>();
                    }
                }
                if (auto m = err->find("message"); m != err->end() && m->is_string())
                    message = m->get<std::string>();
            }
            return std::unexpected(
                Error::rpc("RPC error " + std::to_string(code) + ": " + message));
        }
        if (auto result = value->find("result"); result != value->end())
            return velmora_jsonrpc::compact(*result);
    }
    return std::unexpected(Error::rpc("JSON-RPC response missing 'result' field"));
}

std::expected<std::string, Error> BridgeTransport::send_request(
    std::string_view method, const std::optional<std::string>& params) const {
    const std::uint64_t id = bridge_->next_request_id();
    auto text = build_json_rpc_request(id, method, params);
    if (!text) return std::unexpected(text.error());
    auto receiver = bridge_->register_oneshot(id);
    if (auto queued = bridge_->enqueue_request(target_id_, id, std::move(*text)); !queued) {
        bridge_->cancel_oneshot(id);
        return std::unexpected(Error::rpc("bridge enqueue failed: " + queued.error().message()));
    }
    auto reply = velmora_chain::wait_for_response(receiver, reply_timeout_);
    // Withdraw the registration whatever happened, so a late reply meets no listener and the
    // map does not grow with abandoned waits.
    bridge_->cancel_oneshot(id);
    if (!reply) return std::unexpected(Error::rpc("bridge response error: " + reply.error()));
    return parse_json_rpc_response(*reply);
}

std::expected<SubstrateRpc, Error> SubstrateRpc::from_transport(
    std::shared_ptr<const RpcTransport> transport) {
    SubstrateRpc client(std::move(transport), H256{});
    auto genesis = client.chain_get_block_hash(0);
    if (!genesis) return std::unexpected(genesis.error());
    client.genesis_hash_ = *genesis;
    return client;
}

std::expected<std::string, Error> SubstrateRpc::send_request(
    std::string_view method, const std::optional<std::string>& params) const {
    return transport_->send_request(method, params);
}

std::expected<std::vector<std::uint8_t>, Error> SubstrateRpc::state_call(
    std::string_view function, std::span<const std::uint8_t> args,
    const std::optional<H256>& at) const {
    std::optional<json> block;
    if (at) block = hex_prefixed(*at);
    auto params = build_params_array(std::string(function), hex_prefixed(args), block);
    if (!params) return std::unexpected(params.error());
    auto result = send_request("state_call", *params);
    if (!result) return std::unexpected(result.error());
    return hex_result(*result, "state_call");
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> SubstrateRpc::state_get_storage(
    std::span<const std::uint8_t> key, const std::optional<H256>& at) const {
    std::optional<json> block;
    if (at) block = hex_prefixed(*at);
    auto params = build_params_array(hex_prefixed(key), block);
    if (!params) return std::unexpected(params.error());
    auto result = send_request("state_getStorage", *params);
    if (!result) return std::unexpected(result.error());
    if (*result == "null") return std::optional<std::vector<std::uint8_t>>{};
    auto s = string_result(*result);
    if (!s)
        return std::unexpected(
            Error::storage_fetch_failed("state_getStorage decode: " + s.error()));
    auto bytes = hex_decode(*s);
    if (!bytes) return std::unexpected(bytes.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

std::expected<std::vector<std::uint8_t>, Error> SubstrateRpc::state_get_metadata(
    const std::optional<H256>& at) const {
    auto result = send_request("state_getMetadata", build_optional_at_params(at));
    if (!result) return std::unexpected(result.error());
    return hex_result(*result, "state_getMetadata");
}

std::expected<H256, Error> SubstrateRpc::chain_get_block_hash(
    std::optional<std::uint32_t> number) const {
    std::optional<std::string> params;
    if (number) {
        auto p = build_params_array(*number);
        if (!p) return std::unexpected(p.error());
        params = *p;
    }
    auto result = send_request("chain_getBlockHash", params);
    if (!result) return std::unexpected(result.error());
    auto s = string_result(*result);
    if (!s) return std::unexpected(Error::rpc("chain_getBlockHash decode: " + s.error()));
    return parse_h256(*s);
}

std::expected<RuntimeVersion, Error> SubstrateRpc::state_get_runtime_version(
    const std::optional<H256>& at) const {
    auto result = send_request("state_getRuntimeVersion", build_optional_at_params(at));
    if (!result) return std::unexpected(result.error());
    auto v = reparse(*result);
    if (!v) return std::unexpected(Error::rpc("state_getRuntimeVersion decode: " + v.error()));
    auto spec = u32_member(*v, "specVersion");
    if (!spec) return std::unexpected(Error::rpc(spec.error()));
    auto tx = u32_member(*v, "transactionVersion");
    if (!tx) return std::unexpected(Error::rpc(tx.error()));
    return RuntimeVersion{*spec, *tx};
}

std::expected<std::uint32_t, Error> SubstrateRpc::system_account_next_index(
    const H256& account) const {
    auto params = build_params_array(velmora_encoding::ss58::encode_ss58_address(account, 42));
    if (!params) return std::unexpected(params.error());
    auto result = send_request("system_accountNextIndex", *params);
    if (!result) return std::unexpected(result.error());
    auto v = reparse(*result);
    if (!v) return std::unexpected(Error::rpc("system_accountNextIndex decode: " + v.error()));
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
        return std::unexpected(
            Error::rpc("system_accountNextIndex decode: " + invalid_type(*v, "u32")));
    }
    const auto n = v->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(
            Error::rpc("system_accountNextIndex decode: invalid value: integer `" +
                       std::to_string(n) + "`, expected u32"));
    }
    return static_cast<std::uint32_t>(n);
}

std::expected<std::vector<std::vector<std::uint8_t>>, Error> SubstrateRpc::chain_get_block(
    const H256& hash) const {
    auto params = build_params_array(hex_prefixed(hash));
    if (!params) return std::unexpected(params.error());
    auto result = send_request("chain_getBlock", *params);
    if (!result) return std::unexpected(result.error());
    auto v = reparse(*result);
    if (!v) return std::unexpected(Error::rpc("chain_getBlock decode: " + v.error()));
    const json* extrinsics = nullptr;
    if (v->is_object()) {
        auto block = v->find("block");
        if (block != v->end() && block->is_object()) {
            auto ex = block->find("extrinsics");
            if (ex != block->end() && ex->is_array()) extrinsics = &*ex;
        }
    }
    if (extrinsics == nullptr)
        return std::unexpected(Error::rpc("chain_getBlock: missing block.extrinsics"));
    std::vector<std::vector<std::uint8_t>> out;
    out.reserve(extrinsics->size());
    for (const auto& e : *extrinsics) {
        if (!e.is_string()) return std::unexpected(Error::rpc("extrinsic is not a string"));
        auto bytes = hex_decode(e.get_ref<const std::string&>());
        if (!bytes) return std::unexpected(bytes.error());
        out.push_back(std::move(*bytes));
    }
    return out;
}

}  // namespace velmora_substrate
