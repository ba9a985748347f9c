/*
 * Makes the JSON-RPC calls for registration: genesis and block hash, metadata, account nonce,
 * runtime version, storage reads and extrinsic submission. The _at forms target one endpoint. The
 * ChainId forms use registration_endpoints, which returns endpoints only for PaseoPeopleNext. For
 * any other chain, http_rpc fails with kAllEndpointsFailed. Every call goes through call: http_rpc
 * posts the request without status warnings or a failure list, and parse_reply parses the body.
 * Small readers then turn "result" into typed values, each with its own error text.
 */
#include <nlohmann/json.hpp>

#include "velmora_chain_core/registration.hpp"

#include "http.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/quote.hpp"

namespace velmora_chain_core::registration {

namespace {

using nlohmann::json;
using velmora_text::fmt;

constexpr std::string_view kTarget = "velmora_chain_core::registration";

using detail::member;
using velmora_jsonrpc::Reader;
using velmora_jsonrpc::Value;

// Sends one request and reads its reply as JSON; `parse_message` names the operation.
Result<Reader> call(const std::vector<std::string>& endpoints, std::string_view method,
                    const json& params, std::string_view parse_message) {
    auto body = http_rpc(endpoints, detail::request_text(method, params));
    if (!body) return std::unexpected(body.error());
    auto reply = detail::parse_reply(*body);
    // parse_message is a format string with one {} placeholder, which receives the reader's
    // message.
    if (!reply) return std::unexpected(fmt(parse_message, reply.error()));
    return reply;
}

// A non-negative JSON integer that fits 32 bits; larger values are refused, not cut.
Result<std::uint32_t> u32_of(const std::optional<Value>& value, std::string_view missing,
                             std::string_view what) {
    const auto integer = value ? value->unsigned_integer() : std::nullopt;
    if (!integer) return std::unexpected(std::string(missing));
    const std::uint64_t v = *integer;
    // 4294967296 is refused here rather than wrapping to 0.
    if (v > 0xffffffffu) return std::unexpected(fmt("{} does not fit 32 bits: {}", what, v));
    return static_cast<std::uint32_t>(v);
}

struct HashTexts {
    std::string_view missing, bad_hex, wrong_length;
};

Result<Hash> hash_of(const Reader& reply, const HashTexts& texts) {
    const auto result = member(reply, "result");
    const auto text = result ? result->string() : std::nullopt;
    if (!text) return std::unexpected(std::string(texts.missing));
    auto bytes = velmora_text::hex_decode(*text);
    if (!bytes) return std::unexpected(std::string(texts.bad_hex));
    // wrong_length is formatted with the actual size, for example "genesis hash wrong length: 31".
    if (bytes->size() != 32) return std::unexpected(fmt(texts.wrong_length, bytes->size()));
    Hash h;
    std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
}

Result<Bytes> metadata_of(const Reader& reply) {
    const auto result = member(reply, "result");
    const auto text = result ? result->string() : std::nullopt;
    if (!text) return std::unexpected(std::string("no result in getMetadata"));
    auto bytes = velmora_text::hex_decode(*text);
    if (!bytes) return std::unexpected(std::string("invalid hex in metadata"));
    return std::move(*bytes);
}

Result<std::uint32_t> nonce_of(const Reader& reply) {
    return u32_of(member(reply, "result"), "no result in accountNextIndex", "nonce");
}

Result<RuntimeVersion> version_of(const Reader& reply) {
    const auto result = member(reply, "result");
    if (!result) return std::unexpected(std::string("no result in getRuntimeVersion"));
    RuntimeVersion v;
    auto spec = u32_of(result->member("specVersion"), "no specVersion", "specVersion");
    if (!spec) return std::unexpected(spec.error());
    auto tx =
        u32_of(result->member("transactionVersion"), "no transactionVersion", "transactionVersion");
    if (!tx) return std::unexpected(tx.error());
    v.spec_version = *spec;
    v.transaction_version = *tx;
    return v;
}

// A member "error" (any value, null included) is a refused submission.
std::optional<std::string> submission_error(const Reader& reply) {
    // The member's presence alone counts, so "error": null is also a refusal.
    if (const auto error = member(reply, "error"))
        return fmt("extrinsic submission failed: {}", error->excerpt());
    return std::nullopt;
}

std::vector<std::string> one(std::string_view endpoint) {
    return {std::string(endpoint)};
}

std::optional<std::string> only_paseo_people_next(ChainId chain) {
    // nullopt means the chain is allowed; a message means it is refused.
    if (chain == ChainId::PaseoPeopleNext) return std::nullopt;
    return fmt("no HTTP endpoint for chain {}", chain_name(chain));
}

constexpr HashTexts kGenesisTexts = {"no result in getBlockHash",
                                     "invalid hex in genesis block hash",
                                     "genesis hash wrong length: {}"};

}  // namespace

Result<std::string> http_rpc(const std::vector<std::string>& endpoints, std::string_view body) {
    const detail::Walk walk{"[registration]", kTarget, false};
    if (auto text = detail::post_first(endpoints, body, walk)) return std::move(*text);
    // The per-endpoint failures are only logged; the returned message does not list them.
    return std::unexpected(std::string(kAllEndpointsFailed));
}

std::vector<std::string> registration_endpoints(ChainId chain) {
    if (chain != ChainId::PaseoPeopleNext) return {};
    return people_endpoints(chain);
}

Result<Hash> submit_extrinsic_at(std::string_view endpoint, std::string_view extrinsic_hex) {
    auto reply = call(one(endpoint), "author_submitExtrinsic", json::array({extrinsic_hex}),
                      "parse submit response: {}");
    if (!reply) return std::unexpected(reply.error());
    if (auto refused = submission_error(*reply)) return std::unexpected(*refused);
    const auto result = member(*reply, "result");
    const auto text = result ? result->string() : std::nullopt;
    if (!text) return std::unexpected(std::string("no result hash in submit response"));
    auto bytes = velmora_text::hex_decode(*text);
    if (!bytes)
        return std::unexpected(fmt("invalid hex in tx hash: {}", velmora_text::excerpt(*text)));
    if (bytes->size() != 32) return std::unexpected(fmt("tx hash wrong length: {}", bytes->size()));
    Hash h;
    std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
}

Result<Hash> query_genesis_hash_at(std::string_view endpoint) {
    auto reply =
        call(one(endpoint), "chain_getBlockHash", json::array({0}), "parse block hash: {}");
    if (!reply) return std::unexpected(reply.error());
    return hash_of(*reply, kGenesisTexts);
}

Result<Bytes> query_raw_metadata_at(std::string_view endpoint) {
    auto reply = call(one(endpoint), "state_getMetadata", json::array(), "parse metadata: {}");
    if (!reply) return std::unexpected(reply.error());
    return metadata_of(*reply);
}

Result<std::uint32_t> query_account_nonce_at(std::string_view endpoint, std::string_view account) {
    auto reply = call(one(endpoint), "system_accountNextIndex", json::array({account}),
                      "parse nonce response: {}");
    if (!reply) return std::unexpected(reply.error());
    return nonce_of(*reply);
}

Result<RuntimeVersion> query_runtime_version_at(std::string_view endpoint) {
    auto reply =
        call(one(endpoint), "state_getRuntimeVersion", json::array(), "parse runtime version: {}");
    if (!reply) return std::unexpected(reply.error());
    return version_of(*reply);
}

Result<std::uint32_t> query_account_nonce_at_pubkey(
    std::string_view endpoint, const std::array<std::uint8_t, 32>& public_key) {
    // The nonce is looked up by address text, so the key is first encoded as an SS58 address with
    // prefix argument 42.
    return query_account_nonce_at(endpoint,
                                  velmora_encoding::ss58::encode_ss58_address(public_key, 42));
}

Result<std::optional<std::string>> query_storage(std::string_view key_hex, ChainId chain) {
    auto reply = call(registration_endpoints(chain), "state_getStorage", json::array({key_hex}),
                      "parse storage response: {}");
    if (!reply) return std::unexpected(reply.error());
    // An error reply must not read as "no value": that would submit a needless extrinsic.
    if (const auto error = member(*reply, "error"))
        return std::unexpected(fmt("JSON-RPC error from node: {}", error->excerpt()));
    const auto result = member(*reply, "result");
    // A missing or null result is read as no stored value, after error replies were ruled out
    // above.
    if (!result || result->is_null()) return std::optional<std::string>{};
    if (auto text = result->string()) return std::optional<std::string>(std::string(*text));
    // A result that is not a string is returned as its JSON text.
    return std::optional<std::string>(result->text());
}

Result<Hash> query_block_hash(std::optional<std::uint64_t> block, ChainId chain) {
    // With a block number, the params hold it; without one, the params array is empty.
    const json params = block ? json::array({*block}) : json::array();
    auto reply =
        call(registration_endpoints(chain), "chain_getBlockHash", params, "parse block hash: {}");
    if (!reply) return std::unexpected(reply.error());
    return hash_of(*reply, {"no result in getBlockHash", "invalid hex in block hash",
                            "block hash wrong length: {}"});
}

Result<std::string> submit_extrinsic(std::string_view extrinsic_hex, ChainId chain) {
    auto reply = call(registration_endpoints(chain), "author_submitExtrinsic",
                      json::array({extrinsic_hex}), "parse submit response: {}");
    if (!reply) return std::unexpected(reply.error());
    if (auto refused = submission_error(*reply)) return std::unexpected(*refused);
    // A reply without a hash is not proof of a submission.
    const auto result = member(*reply, "result");
    const auto text = result ? result->string() : std::nullopt;
    if (!text) return std::unexpected(std::string("no result hash in submit response"));
    // The hash text is returned as the node sent it, unlike submit_extrinsic_at, which decodes it
    // and checks for 32 bytes.
    return std::string(*text);
}

Result<Bytes> query_raw_metadata(ChainId chain) {
    // Metadata and runtime version refuse other chains with a named message before any request is
    // made. Storage, block hash, nonce and submit do not, and fail instead with the all-endpoints
    // message.
    if (auto refused = only_paseo_people_next(chain)) return std::unexpected(*refused);
    auto reply = call(registration_endpoints(chain), "state_getMetadata", json::array(),
                      "parse metadata: {}");
    if (!reply) return std::unexpected(reply.error());
    return metadata_of(*reply);
}

Result<std::uint32_t> query_account_nonce(std::string_view account, ChainId chain) {
    auto reply = call(registration_endpoints(chain), "system_accountNextIndex",
                      json::array({account}), "parse nonce response: {}");
    if (!reply) return std::unexpected(reply.error());
    return nonce_of(*reply);
}

Result<RuntimeVersion> query_runtime_version(ChainId chain) {
    if (auto refused = only_paseo_people_next(chain)) return std::unexpected(*refused);
    auto reply = call(registration_endpoints(chain), "state_getRuntimeVersion", json::array(),
                      "parse runtime version: {}");
    if (!reply) return std::unexpected(reply.error());
    return version_of(*reply);
}

}  // namespace velmora_chain_core::registration
