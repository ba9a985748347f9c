/*
 * Builds JSON-RPC request text, reads node replies, and wraps the node methods the client uses on
 * top of an interchangeable transport. Most SubstrateRpc methods serialise their params with
 * build_params_array and send them through transport_. parse_json_rpc_response returns the raw
 * text of the reply's result member, and each method reads that text again to pull out a string,
 * hex bytes, an integer or an object. BridgeTransport carries the same request text through a
 * shared bridge, using a fresh id and a bounded wait for the reply. from_transport returns a
 * client only after fetching block 0's hash, which it keeps as the genesis hash.
 */
#include "velmora_substrate/rpc.hpp"

#include <limits>
#include <nlohmann/json.hpp>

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

using velmora_jsonrpc::Reader;
using velmora_jsonrpc::Value;

// Produces messages such as "invalid type: number, expected a string", naming the kind actually
// found.
std::string invalid_type(const Value& v, std::string_view expected) {
    return std::string("invalid type: ") + v.kind_name() + ", expected " + std::string(expected);
}

// The result text read back; its failure is the reader's message.
std::expected<Reader, std::string> reparse(const std::string& text) {
    Reader reader;
    if (auto read = reader.read(text); !read) return std::unexpected(read.error().message());
    return reader;
}

// Succeeds only when the whole result is a JSON string. A result of null or 5, for instance,
// yields an invalid-type message.
std::expected<std::string, std::string> string_result(const std::string& text) {
    auto v = reparse(text);
    if (!v) return std::unexpected(v.error());
    auto s = v->root()->string();
    if (!s) return std::unexpected(invalid_type(*v->root(), "a string"));
    return std::string(*s);
}

// A result that is a JSON string holding hex, decoded; `what` names the call in errors.
std::expected<std::vector<std::uint8_t>, Error> hex_result(const std::string& text,
                                                           std::string_view what) {
    auto s = string_result(text);
    if (!s) return std::unexpected(Error::rpc(std::string(what) + " decode: " + s.error()));
    // Hex errors are returned as hex_decode gives them, without the `what` prefix.
    return hex_decode(*s);
}

std::expected<std::uint32_t, std::string> u32_member(const Value& v, const char* name) {
    const auto member = v.member(name);
    // A member that is absent and one that is not an unsigned integer both end up as the same
    // "missing" message.
    const auto integer = member ? member->unsigned_integer() : std::nullopt;
    if (!integer) return std::unexpected("missing " + std::string(name) + " in RuntimeVersion");
    const auto value = *integer;
    // The value is read wider than 32 bits so that an overflow is reported rather than truncated.
    // For example, 4294967296 is rejected.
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
    // The 0x prefix is mandatory, so bare hex digits are rejected with the missing-prefix message.
    auto bytes = velmora_text::hex_decode(text, velmora_text::HexPrefix::Required);
    if (bytes) return std::move(*bytes);
    const auto& e = bytes.error();
    using Kind = velmora_text::HexError::Kind;
    if (e.kind == Kind::MissingPrefix)
        return std::unexpected(
            Error::rpc("hex string missing '0x' prefix: " + quote(velmora_text::excerpt(text))));
    if (e.kind == Kind::OddLength) {
        return std::unexpected(Error::rpc("hex string has odd length (" + std::to_string(e.digits) +
                                          "): " + quote(velmora_text::excerpt(text))));
    }
    // The offset is the position rounded down to even, which is the start of the digit pair
    // holding the bad character. For example, position 5 reports offset 4.
    return std::unexpected(Error::rpc("hex decode error at offset " +
                                      std::to_string(e.position & ~std::size_t{1}) +
                                      ": invalid character " + quote(std::string(1, e.character)) +
                                      " at position " + std::to_string(e.position)));
}

std::expected<H256, Error> parse_h256(std::string_view text) {
    auto bytes = hex_decode(text);
    if (!bytes) return std::unexpected(bytes.error());
    // Any decoded length other than 32 is rejected, so the copy below never writes a partial hash.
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
    // The optional element is appended only when present. With no block the array is ["0x.."], not
    // ["0x..", null].
    json params = json::array({first});
    if (second) params.push_back(*second);
    try {
        // dump throws on strings that are not valid UTF-8. That exception becomes an rpc error
        // here instead of escaping the call.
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
    // With no block, no params text is produced at all, rather than an empty array.
    if (!at) return std::nullopt;
    return json::array({hex_prefixed(*at)}).dump();
}

std::expected<std::string, Error> build_json_rpc_request(std::uint64_t id, std::string_view method,
                                                         const std::optional<std::string>& params) {
    if (!params) return velmora_jsonrpc::request(id, method);
    // The caller's own params text goes into the envelope as it is, once it reads as JSON.
    Reader reader;
    // Params text that does not parse is refused here, so malformed JSON is never sent.
    if (auto read = reader.read(*params); !read)
        return std::unexpected(Error::rpc("params serialise: " + read.error().message()));
    return velmora_jsonrpc::request(id, method, *reader.root());
}

std::expected<std::string, Error> parse_json_rpc_response(std::string_view text) {
    // The one reader of node replies: a document nested deeper than its limit is an error here,
    // and nothing is built from it but the result's own text.
    Reader reply;
    if (auto read = reply.read(text); !read) {
        return std::unexpected(
            Error::rpc("JSON-RPC response parse error: " + read.error().message()));
    }
    const auto root = *reply.root();
    // An error member takes precedence over any result. A missing or non-integer code reads as -1,
    // and a missing or non-string message reads as "unknown RPC error"; a present message is
    // passed through excerpt.
    if (auto err = root.member("error")) {
        std::int64_t code = -1;
        std::string message = "unknown RPC error";
        if (auto c = err->member("code")) code = c->integer().value_or(-1);
        if (auto m = err->member("message"); m && m->string())
            message = velmora_text::excerpt(*m->string());
        return std::unexpected(Error::rpc("RPC error " + std::to_string(code) + ": " + message));
    }
    // The result's JSON text is returned, not a decoded value. A null result therefore comes back
    // as the text null, which state_get_storage compares against.
    if (auto result = root.member("result")) return result->text();
    return std::unexpected(Error::rpc("JSON-RPC response missing 'result' field"));
}

std::expected<std::string, Error> BridgeTransport::send_request(
    std::string_view method, const std::optional<std::string>& params) const {
    const std::uint64_t id = bridge_->next_request_id();
    auto text = build_json_rpc_request(id, method, params);
    if (!text) return std::unexpected(text.error());
    // The one-shot listener is registered before the request is queued, so a reply can never
    // arrive before anyone waits for it. A failed enqueue withdraws the registration at once.
    auto receiver = bridge_->register_oneshot(id);
    if (auto queued = bridge_->enqueue_request(target_id_, id, std::move(*text)); !queued) {
        bridge_->cancel_oneshot(id);
        return std::unexpected(Error::rpc("bridge enqueue failed: " + queued.error().message()));
    }
    // The wait is bounded by reply_timeout_, and a timeout or other failure comes back as the
    // reply's error message.
    auto reply = velmora_chain::wait_for_response(receiver, reply_timeout_);
    // Withdraw the registration whatever happened, so a late reply meets no listener and the
    // map does not grow with abandoned waits.
    bridge_->cancel_oneshot(id);
    if (!reply) return std::unexpected(Error::rpc("bridge response error: " + reply.error()));
    return parse_json_rpc_response(*reply);
}

std::expected<SubstrateRpc, Error> SubstrateRpc::from_transport(
    std::shared_ptr<const RpcTransport> transport) {
    // The client starts with H256{} as its genesis hash because fetching the real one needs a
    // working client. The placeholder is overwritten before the client is returned, and any
    // failure returns no client at all.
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
    // The params are [function name, 0x-hex args, optional block hash], and the reply must be a
    // hex string.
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
    // A null result means no value is stored under the key; it becomes an empty optional. A stored
    // empty value instead arrives as "0x" and decodes to an empty vector.
    if (*result == "null") return std::optional<std::vector<std::uint8_t>>{};
    auto s = string_result(*result);
    // Unlike the other methods, a non-string result here is reported as storage_fetch_failed
    // rather than as an rpc error.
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
    // Without a number no params are sent. With one, it goes as a JSON integer, so block 0 sends
    // [0].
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
    // Both fields must be present and fit in u32. Any other members of the object are ignored.
    auto spec = u32_member(*v->root(), "specVersion");
    if (!spec) return std::unexpected(Error::rpc(spec.error()));
    auto tx = u32_member(*v->root(), "transactionVersion");
    if (!tx) return std::unexpected(Error::rpc(tx.error()));
    return RuntimeVersion{*spec, *tx};
}

std::expected<std::uint32_t, Error> SubstrateRpc::system_account_next_index(
    const H256& account) const {
    // The account is sent as an SS58 address with prefix 42, not as hex.
    auto params = build_params_array(velmora_encoding::ss58::encode_ss58_address(account, 42));
    if (!params) return std::unexpected(params.error());
    auto result = send_request("system_accountNextIndex", *params);
    if (!result) return std::unexpected(result.error());
    auto v = reparse(*result);
    if (!v) return std::unexpected(Error::rpc("system_accountNextIndex decode: " + v.error()));
    const auto integer = v->root()->unsigned_integer();
    if (!integer) {
        return std::unexpected(
            Error::rpc("system_accountNextIndex decode: " + invalid_type(*v->root(), "u32")));
    }
    const auto n = *integer;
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
    const auto block = v->root()->member("block");
    const auto extrinsics = block ? block->member("extrinsics") : std::nullopt;
    // Both block and block.extrinsics must exist, and extrinsics must be an array. An empty array
    // yields an empty list.
    if (!extrinsics || !extrinsics->is_array())
        return std::unexpected(Error::rpc("chain_getBlock: missing block.extrinsics"));
    std::vector<std::vector<std::uint8_t>> out;
    std::optional<Error> failure;
    // Returning false stops the walk at the first bad element, which is recorded in failure. Bytes
    // decoded before that point are discarded along with the rest.
    extrinsics->each([&](Value e) {
        auto text = e.string();
        if (!text) {
            failure = Error::rpc("extrinsic is not a string");
            return false;
        }
        auto bytes = hex_decode(*text);
        if (!bytes) {
            failure = bytes.error();
            return false;
        }
        out.push_back(std::move(*bytes));
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

}  // namespace velmora_substrate
