/*
 * Picks RPC endpoints for the two People chains. For each chain, an environment variable split on
 * commas overrides the built-in defaults. An unset variable, or one that yields no pieces, falls
 * back to those defaults. Any other chain gets an empty list.
 */
#include "velmora_chain_core/endpoints.hpp"

#include <cstdlib>
#include <string_view>

#include "velmora_text/setting.hpp"

namespace velmora_chain_core {

namespace {

// The pieces of a comma-separated setting; none when it is unset or holds no piece.
std::vector<std::string> setting_list(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return {};
    return velmora_text::comma_list(value);
}

}  // namespace

std::vector<std::string> people_endpoints(ChainId chain) {
    switch (chain) {
        case ChainId::PolkadotPeople: {
            auto list = setting_list(kPolkadotPeopleRpcVar);
            // The whole default list is used only when the setting yields nothing. A setting is
            // never merged with the defaults.
            if (list.empty())
                list.assign(std::begin(kDefaultPolkadotPeopleRpc),
                            std::end(kDefaultPolkadotPeopleRpc));
            return list;
        }
        case ChainId::PaseoPeopleNext: {
            auto list = setting_list(kPaseoPeopleNextRpcVar);
            if (list.empty()) list.emplace_back(kDefaultPaseoPeopleNextRpc);
            return list;
        }
        default:
            return {};
    }
}

std::string default_attestation_endpoint() {
    // front() has an element to return because the PaseoPeopleNext branch always returns at least
    // one entry.
    return people_endpoints(ChainId::PaseoPeopleNext).front();
}

}  // namespace velmora_chain_core
