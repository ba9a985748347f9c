/*
 * Thin wrappers that pass username and identity lookups straight to the core library's identity
 * functions, results and errors unchanged.
 */
#include "velmora_chain/identity.hpp"

namespace velmora_chain::identity {

Result<std::optional<std::string>> resolve_username(std::string_view username, ChainId chain) {
    return velmora_chain_core::identity::resolve_username(username, chain);
}

Result<std::optional<ConsumerInfo>> resolve_identity(std::string_view account_id, ChainId chain) {
    return velmora_chain_core::identity::resolve_identity(account_id, chain);
}

}  // namespace velmora_chain::identity
