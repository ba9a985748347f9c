#pragma once
// Username and identity resolution for synchronous callers: plain blocking calls with the
// results of velmora_chain_core::identity, returned unchanged.
// Thread: any thread; nothing is shared between calls. Secrets: none.
#include "velmora_chain_core/identity.hpp"

namespace velmora_chain::identity {

using velmora_chain_core::ChainId;
using velmora_chain_core::identity::ConsumerInfo;
using velmora_chain_core::identity::Result;

// Returns, Errors: those of velmora_chain_core::identity::resolve_username and resolve_identity.
Result<std::optional<std::string>> resolve_username(std::string_view username, ChainId chain);
Result<std::optional<ConsumerInfo>> resolve_identity(std::string_view account_id, ChainId chain);

}  // namespace velmora_chain::identity
