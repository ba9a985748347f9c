#pragma once
// Where the People-chain nodes are: HTTPS JSON-RPC endpoint lists per chain, each replaceable
// by a setting (comma-separated URLs), read again at every call.
// Thread: reads the environment (not against a concurrent setenv). Secrets: none.
#include <string>
#include <vector>

#include "velmora_chain_core/chain.hpp"

namespace velmora_chain_core {

inline constexpr const char* kPolkadotPeopleRpcVar = "COBREL_POLKADOT_PEOPLE_RPC";
inline constexpr const char* kPaseoPeopleNextRpcVar = "COBREL_PASEO_PEOPLE_NEXT_RPC";

inline constexpr const char* kDefaultPolkadotPeopleRpc[] = {
    "https://polkadot-people-rpc.polkadot.io",
    "https://people-polkadot.dotters.network",
};
inline constexpr const char* kDefaultPaseoPeopleNextRpc =
    "https://paseo-people-next-rpc.polkadot.io";

// Returns: for PolkadotPeople and PaseoPeopleNext their setting's list, else the defaults; for
// other chains none.
std::vector<std::string> people_endpoints(ChainId chain);

// Returns: the endpoint the attestation is sent to by default: the first PaseoPeopleNext
// endpoint.
std::string default_attestation_endpoint();

}  // namespace velmora_chain_core
