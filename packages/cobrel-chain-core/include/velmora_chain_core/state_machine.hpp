#pragma once
// The per-chain state table of a chain client.
// Errors: none. Thread: a plain value; one writer at a time. Secrets: none.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "velmora_chain_core/chain.hpp"

namespace velmora_chain_core {

// A tagged state: tags 0 to 3 carry nothing, tags from 4 on carry a text. Only 0 and 1 occur.
struct ChainEntryState {
    std::uint32_t tag = 0;
    std::string text;  // tags from 4 on
    bool operator==(const ChainEntryState&) const = default;
};

// A plain tagged value; only variant 0 (nothing) occurs.
struct AuxState {
    std::uint32_t tag = 0;
    bool operator==(const AuxState&) const = default;
};

struct ChainEntry {
    std::string relay_key;
    std::string db_key;
    std::optional<ChainSpecs> chain_specs;  // views of the embedded documents, never copies
    AuxState aux_state;
    ChainEntryState state;
    std::string_view display_name;
    ChainId chain_id = ChainId::PolkadotAssetHub;
    std::uint64_t size_setting = 1000;
};

template <class Store>
class ChainStateMachine {
  public:
    explicit ChainStateMachine(Store store) : store_(std::move(store)) {}

    // Replaces any entry already there.
    void insert(ChainId chain, ChainEntry entry) {
        entries_.insert_or_assign(chain, std::move(entry));
    }

    // A chain without an entry is left alone; nothing is reported.
    void set_state(ChainId chain, ChainEntryState state) {
        auto it = entries_.find(chain);
        if (it != entries_.end()) it->second.state = std::move(state);
    }

    const std::map<ChainId, ChainEntry>& entries() const { return entries_; }
    const Store& store() const { return store_; }

  private:
    std::map<ChainId, ChainEntry> entries_;
    Store store_;
};

}  // namespace velmora_chain_core
