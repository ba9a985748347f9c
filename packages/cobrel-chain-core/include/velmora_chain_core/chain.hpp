#pragma once
// The chains the kit knows, each with a fixed one-byte identifier, and the published chain
// specifications compiled into the program.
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

// Every chain in value order.
const std::array<ChainId, kChainCount>& all_chains();

// The variant name ("PaseoPeopleNext"); what messages print for a chain.
std::string_view chain_name(ChainId chain);
// The variant name as a new text.
std::string para_db_key(ChainId chain);
std::string_view display_name(ChainId chain);
std::string_view relay_key(ChainId chain);

// The published chain specifications (JSON) of a relay chain and of a chain.
struct ChainSpecs {
    std::string_view relay;
    std::string_view chain;
};
// The documents embedded for chains 0 to 3 (static data, shared by every user); none otherwise.
std::optional<ChainSpecs> embedded_chain_specs(ChainId chain);

}  // namespace velmora_chain_core
