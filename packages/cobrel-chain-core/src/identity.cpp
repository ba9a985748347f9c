/*
 * Resolves usernames and identity records on the People chains by reading raw storage with
 * state_getStorage. resolve_username and resolve_identity accept only chains that have endpoints,
 * and wrap http_transport over those endpoints as a Transport. The _with forms take any Transport.
 * Each call builds a storage key with the identity encoding, sends one request and passes the
 * reply to extract_storage_bytes. That yields either no value or hex-decoded bytes, which a
 * decoder turns into the result. A null storage value gives an empty optional, not an error.
 */
#include <nlohmann/json.hpp>

#include "velmora_chain_core/identity.hpp"

#include "http.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain_core::identity {

namespace {

using nlohmann::json;
using velmora_text::fmt;
namespace enc = velmora_encoding::identity;

constexpr std::string_view kTarget = "velmora_chain_core::identity";

// A view of the same bytes, with no copy, valid only while `text` is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string storage_request(const std::vector<std::uint8_t>& key) {
    return detail::request_text("state_getStorage", json::array({velmora_text::hex_prefixed(key)}));
}

Transport endpoints_transport(ChainId chain) {
    // The endpoint list is read once, when the transport is made. A later change to the setting
    // does not reach a transport that already exists.
    return [endpoints = people_endpoints(chain)](std::string_view request) {
        return http_transport(endpoints, request);
    };
}

// Lists the same two chains that people_endpoints serves; for any other chain that list would be
// empty.
bool has_endpoints(ChainId chain) {
    return chain == ChainId::PolkadotPeople || chain == ChainId::PaseoPeopleNext;
}

}  // namespace

Result<std::optional<std::string>> resolve_username(std::string_view username, ChainId chain) {
    if (!has_endpoints(chain))
        return std::unexpected(
            fmt("no HTTP endpoint configured for chain {}; use "
                "resolve_username_with() to supply a custom transport",
                chain_name(chain)));
    return resolve_username_with(username, chain, endpoints_transport(chain));
}

Result<std::optional<ConsumerInfo>> resolve_identity(std::string_view account_id, ChainId chain) {
    if (!has_endpoints(chain))
        return std::unexpected(
            fmt("no HTTP endpoint configured for chain {}; use "
                "resolve_identity_with() to supply a custom transport",
                chain_name(chain)));
    return resolve_identity_with(account_id, endpoints_transport(chain));
}

Result<std::optional<std::string>> resolve_username_with(std::string_view username, ChainId chain,
                                                         const Transport& transport) {
    auto name = enc::normalize_username(username);
    if (!name) return std::unexpected(name.error().message());
    const bool polkadot = chain == ChainId::PolkadotPeople;
    if (!polkadot && chain != ChainId::PaseoPeopleNext)
        return std::unexpected(
            fmt("resolve_username is not supported for chain {}; only "
                "PaseoPeopleNext and PolkadotPeople are supported",
                chain_name(chain)));
    // PolkadotPeople reads the username-info storage and PaseoPeopleNext reads the username-owner
    // storage. The decoder chosen below must match the key chosen here.
    const auto key = polkadot ? enc::username_info_of_key(bytes_of(*name))
                              : enc::username_owner_of_key(bytes_of(*name));
    auto response = transport(storage_request(key));
    if (!response) return std::unexpected(response.error());
    auto value = extract_storage_bytes(*response);
    if (!value) return std::unexpected(value.error());
    // No stored value means the username has no owner, which is returned as an empty result rather
    // than an error.
    if (!*value) return std::optional<std::string>{};
    auto owner =
        polkadot ? enc::decode_username_info_owner(**value) : enc::decode_username_owner(**value);
    if (!owner) return std::unexpected(owner.error().message());
    if (!*owner) return std::optional<std::string>{};
    return std::optional<std::string>(enc::account_id_to_hex(**owner));
}

Result<std::optional<ConsumerInfo>> resolve_identity_with(std::string_view account_id,
                                                          const Transport& transport) {
    auto bytes = velmora_text::hex_decode(account_id);
    if (!bytes) return std::unexpected(fmt("invalid hex account_id: {}", account_id));
    // Exactly 32 bytes are required: 62 hex characters decode to 31 bytes and are refused here,
    // before the copy into the fixed-size account.
    if (bytes->size() != 32)
        return std::unexpected(
            fmt("account_id must be 32 bytes (64 hex chars), got {} bytes", bytes->size()));
    enc::AccountId account;
    std::copy(bytes->begin(), bytes->end(), account.begin());
    auto response = transport(storage_request(enc::consumers_key(account)));
    if (!response) return std::unexpected(response.error());
    auto value = extract_storage_bytes(*response);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<ConsumerInfo>{};
    auto info = enc::decode_consumer_info(**value);
    if (!info) return std::unexpected(info.error().message());
    return std::optional<ConsumerInfo>(std::move(*info));
}

Result<std::string> http_transport(const std::vector<std::string>& endpoints,
                                   std::string_view request) {
    std::vector<std::string> failures;
    // warn_on_status is true, so non-2xx replies are logged but still parsed.
    const detail::Walk walk{"[identity]", kTarget, true};
    if (auto text = detail::post_first(endpoints, request, walk, &failures))
        return std::move(*text);
    return std::unexpected(format_endpoint_failures(failures));
}

Result<std::optional<std::vector<std::uint8_t>>> extract_storage_bytes(std::string_view response) {
    auto reply = detail::parse_reply(response);
    if (!reply) return std::unexpected(fmt("failed to parse JSON-RPC response: {}", reply.error()));
    // "error" is checked before "result", so a reply that carries both is treated as an error.
    if (auto error = detail::member(*reply, "error"))
        return std::unexpected(fmt("JSON-RPC error from node: {}", error->excerpt()));
    if (auto result = detail::member(*reply, "result")) {
        // A null result means nothing is stored under the key.
        if (result->is_null()) return std::optional<std::vector<std::uint8_t>>{};
        if (auto text = result->string()) {
            auto bytes = velmora_text::hex_decode(*text);
            if (!bytes)
                return std::unexpected(
                    fmt("invalid hex in state_getStorage response ({} chars)", text->size()));
            return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
        }
        return std::unexpected(
            fmt("unexpected result type in state_getStorage response: {}", result->excerpt()));
    }
    return std::unexpected(std::string("JSON-RPC response missing 'result' field"));
}

std::string format_endpoint_failures(const std::vector<std::string>& failures) {
    std::string out = "all RPC endpoints failed for identity resolution";
    // Failures "A" and "B" give "all RPC endpoints failed for identity resolution: A; B". An empty
    // list gives the header alone.
    for (std::size_t i = 0; i < failures.size(); ++i)
        out += (i == 0 ? ": " : "; ") + failures[i];
    return out;
}

}  // namespace velmora_chain_core::identity
