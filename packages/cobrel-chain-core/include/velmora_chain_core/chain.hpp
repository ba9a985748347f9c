#pragma once
// The chains the kit knows, each with a fixed one-byte identifier, and the published chain
// specifications compiled into the program.
//
// Errors: none; a value outside the enumeration reads as "Unknown" (relay "unknown-relay").
// Thread: constant tables; any thread. Secrets: none.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora_chain_core {

enum class ChainId : std::uint8_t {
    PolkadotAssetHub = 0,
    PaseoAssetHub = 1,
    PolkadotPeople = 2,
    PaseoBulletin = 3,
    Polkadot = 4,
    Paseo = 5,
    PolkadotBulletin = 6,
    Orvaline = 7,
    OrvalinePeople = 8,
    PaseoPeopleNext = 9,
    Ethereum = 10,
    EthereumSepolia = 11,
    Bitcoin = 12,
    BitcoinSignet = 13,
};

inline constexpr std::size_t kChainCount = 14;

// Returns: every chain in value order.
const std::array<ChainId, kChainCount>& all_chains();

// Returns: the variant name ("PaseoPeopleNext"); what messages print for a chain.
std::string_view chain_name(ChainId chain);
// Returns: the variant name as a new text.
std::string para_db_key(ChainId chain);
// Returns: the chain's display name; its relay chain's key (views of static text).
std::string_view display_name(ChainId chain);
std::string_view relay_key(ChainId chain);

// The published chain specifications (JSON) of a relay chain and of a chain.
struct ChainSpecs {
    std::string_view relay;
    std::string_view chain;
};
// Returns: the documents embedded for chains 0 to 3 (static data, shared by every user); none
// otherwise.
std::optional<ChainSpecs> embedded_chain_specs(ChainId chain);

}  // namespace velmora_chain_core
