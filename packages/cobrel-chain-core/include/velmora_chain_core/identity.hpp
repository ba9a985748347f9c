#pragma once
// Username and identity resolution against a People chain: one state_getStorage read each, over
// HTTPS POST to the chain's endpoints (30-second deadline per request), or through a transport
// the caller gives.
// Thread: any thread; nothing is shared between calls. Secrets: none.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_chain_core/chain.hpp"
#include "velmora_encoding/identity.hpp"

namespace velmora_chain_core::identity {

template <class T>
using Result = std::expected<T, std::string>;
using velmora_encoding::identity::ConsumerInfo;

// Request text in, response text (or error text) out.
using Transport = std::function<Result<std::string>(std::string_view request)>;

// Returns: the owner account of a username as "0x" and 64 hex digits; none when the username is
// free.
// Errors: "no HTTP endpoint configured for chain {}; …" for a chain without endpoints, then
// those of resolve_username_with over http_transport.
Result<std::optional<std::string>> resolve_username(std::string_view username, ChainId chain);
// Returns: the consumer record of an account (hex text, "0x" optional); none when it has none.
// Errors: as resolve_username's, then those of resolve_identity_with.
Result<std::optional<ConsumerInfo>> resolve_identity(std::string_view account_id, ChainId chain);

// The same over a transport of the caller's; `chain` picks the storage item
// (Identity::UsernameInfoOf on PolkadotPeople, Resources::UsernameOwnerOf on PaseoPeopleNext).
// Returns: as resolve_username.
// Errors: the username rules' message (checked before anything is sent), "resolve_username is
// not supported for chain {}; …", the transport's, those of extract_storage_bytes, and the
// owner decoder's "invalid response: …".
Result<std::optional<std::string>> resolve_username_with(std::string_view username, ChainId chain,
                                                         const Transport& transport);
// Returns, as resolve_identity. Errors: "invalid hex account_id: {}", "account_id must be 32 bytes
// (64 hex chars), got {} bytes", the transport's, those of extract_storage_bytes and
// decode_consumer_info.
Result<std::optional<ConsumerInfo>> resolve_identity_with(std::string_view account_id,
                                                          const Transport& transport);

// Tries the endpoints in order; the first that delivers a UTF-8 body decides.
// Returns: that body.
// Errors: format_endpoint_failures of every endpoint's failure.
Result<std::string> http_transport(const std::vector<std::string>& endpoints,
                                   std::string_view request);

// Returns: the value bytes of a state_getStorage reply; none for a null result.
// Errors: "failed to parse JSON-RPC response: {}", "JSON-RPC error from node: {}", "invalid hex
// in state_getStorage response ({n} chars)", "unexpected result type in state_getStorage
// response: {}", "JSON-RPC response missing 'result' field".
Result<std::optional<std::vector<std::uint8_t>>> extract_storage_bytes(std::string_view response);

// Returns: "all RPC endpoints failed for identity resolution", then ": " and the failures joined
// by "; ".
std::string format_endpoint_failures(const std::vector<std::string>& failures);

}  // namespace velmora_chain_core::identity
