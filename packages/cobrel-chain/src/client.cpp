/*
 * Builds a ChainClient from a configuration. Every chain the core library lists is registered in a
 * guarded state machine backed by a file store that shares the configuration. The client also gets
 * an empty guarded handle map and a fresh RPC bridge.
 */
#include "velmora_chain/client.hpp"

namespace velmora_chain {

namespace cc = velmora_chain_core;

ChainClient ChainClient::with_config(ChainConfig config) {
    ChainClient client;
    client.config_ = std::make_shared<const ChainConfig>(std::move(config));
    // The store and the client hold the same shared, read-only configuration, so neither can
    // change it after construction.
    auto machine = std::make_shared<Guarded<StateMachine>>(FileStore{client.config_});
    for (const auto chain : cc::all_chains()) {
        cc::ChainEntry entry;
        entry.relay_key = std::string(cc::relay_key(chain));
        entry.db_key = cc::para_db_key(chain);
        entry.chain_specs = cc::embedded_chain_specs(chain);
        entry.state.tag = 1;
        entry.display_name = cc::display_name(chain);
        entry.chain_id = chain;
        entry.size_setting = 1000;
        // Each chain is inserted and then given a default-constructed entry state, so every chain
        // starts from that state.
        machine->value.insert(chain, std::move(entry));
        machine->value.set_state(chain, cc::ChainEntryState{});
    }
    client.state_machine_ = std::move(machine);
    client.handles_ =
        std::make_shared<Guarded<std::map<std::uint64_t, std::shared_ptr<const HandleValue>>>>();
    client.bridge_ = RpcBridge::create();
    return client;
}

}  // namespace velmora_chain
