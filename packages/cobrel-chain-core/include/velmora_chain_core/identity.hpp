#pragma once
// Username and identity resolution against a People chain: one state_getStorage read each, over
// HTTPS POST to the chain's endpoints (30-second deadline per request), or through a transport
// the caller gives.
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

// The owner account of a username as "0x" and 64 hex digits; none when the username is free.
Result<std::optional<std::string>> resolve_username(std::string_view username, ChainId chain);
// The consumer record of an account (hex text, "0x" optional); none when it has none.
Result<std::optional<ConsumerInfo>> resolve_identity(std::string_view account_id, ChainId chain);

// The same over a transport of the caller's; `chain` picks the storage item.
Result<std::optional<std::string>> resolve_username_with(std::string_view username, ChainId chain,
                                                         const Transport& transport);
Result<std::optional<ConsumerInfo>> resolve_identity_with(std::string_view account_id,
                                                          const Transport& transport);

// Tries the endpoints in order; the first that delivers a UTF-8 body decides.
Result<std::string> http_transport(const std::vector<std::string>& endpoints,
                                   std::string_view request);

// The value bytes of a state_getStorage reply; none for a null result.
Result<std::optional<std::vector<std::uint8_t>>> extract_storage_bytes(std::string_view response);

std::string format_endpoint_failures(const std::vector<std::string>& failures);

}  // namespace velmora_chain_core::identity
