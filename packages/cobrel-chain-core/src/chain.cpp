/*
 * Maps each ChainId to its names through a fixed table, where row i describes the ChainId whose
 * numeric value is i. all_chains builds its ids by casting 0 to kChainCount-1, so the rows must
 * stay in the order of those values. Every lookup goes through info. For a value past the table,
 * info returns an "Unknown" row instead of reading out of bounds. chain_name and para_db_key give
 * the same name, one as a view and one as an owned string.
 */
#include "velmora_chain_core/chain.hpp"

namespace velmora_chain_core {

namespace {

struct ChainInfo {
    std::string_view name;
    std::string_view display;
    std::string_view relay;
};

// Moving a row changes the names of every ChainId from that index on, because lookup is by
// position alone.
constexpr std::array<ChainInfo, kChainCount> kChains = {{
    {"PolkadotAssetHub", "Polkadot Asset Hub", "polkadot-relay"},
    {"PaseoAssetHub", "Paseo Asset Hub", "paseo-relay"},
    {"PolkadotPeople", "Polkadot People", "polkadot-relay"},
    {"PaseoBulletin", "Paseo Bulletin", "paseo-relay"},
    {"Polkadot", "Polkadot", "polkadot-relay"},
    {"Paseo", "Paseo", "paseo-relay"},
    {"PolkadotBulletin", "Polkadot Bulletin", "polkadot-relay"},
    {"Orvaline", "Orvaline", "unknown-relay"},
    {"OrvalinePeople", "Orvaline People", "unknown-relay"},
    {"PaseoPeopleNext", "Paseo People Next", "paseo-relay"},
    {"Ethereum", "Ethereum", "unknown-relay"},
    {"EthereumSepolia", "Ethereum Sepolia", "unknown-relay"},
    {"Bitcoin", "Bitcoin", "unknown-relay"},
    {"BitcoinSignet", "Bitcoin Signet", "unknown-relay"},
}};

const ChainInfo& info(ChainId chain) {
    // A value cast from an unchecked byte names no chain; it must not read past the table.
    static constexpr ChainInfo kUnknown = {"Unknown", "Unknown", "unknown-relay"};
    const auto i = static_cast<std::size_t>(chain);
    // An out-of-range value, for example one cast from byte 200, yields kUnknown: its name,
    // display and relay are "Unknown", "Unknown" and "unknown-relay".
    return i < kChains.size() ? kChains[i] : kUnknown;
}

}  // namespace

const std::array<ChainId, kChainCount>& all_chains() {
    // Built once at compile time as 0, 1, … kChainCount-1, the same order as the rows of kChains.
    static constexpr std::array<ChainId, kChainCount> kAll = [] {
        std::array<ChainId, kChainCount> out{};
        for (std::size_t i = 0; i < kChainCount; ++i)
            out[i] = static_cast<ChainId>(i);
        return out;
    }();
    return kAll;
}

std::string_view chain_name(ChainId chain) {
    return info(chain).name;
}

std::string para_db_key(ChainId chain) {
    // Returns an owned copy of the view from the static table, so "Unknown" is returned for an id
    // outside the table.
    return std::string(info(chain).name);
}

std::string_view display_name(ChainId chain) {
    return info(chain).display;
}

std::string_view relay_key(ChainId chain) {
    return info(chain).relay;
}

}  // namespace velmora_chain_core
