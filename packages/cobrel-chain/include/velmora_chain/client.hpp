#pragma once
// The per-application chain object: a state table with one entry per known chain, and the RPC
// bridge through which an embedding application's light client could serve requests.
// Thread: copies share the table, the handles and the bridge; take each Guarded value's mutex
// before touching it. Secrets: none.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "velmora_chain/config.hpp"
#include "velmora_chain/rpc_bridge.hpp"
#include "velmora_chain_core/state_machine.hpp"

namespace velmora_chain {

// The state table's store; it only holds the client's configuration.
struct FileStore {
    std::shared_ptr<const ChainConfig> config;
};

// A value reachable only under its mutex.
template <class T>
struct Guarded {
    template <class... Args>
    explicit Guarded(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::mutex mutex;
    T value;
};

// A shared value of plain data under a handle.
struct HandleValue {
    std::uint64_t value = 0;
};

class ChainClient {
  public:
    using StateMachine = velmora_chain_core::ChainStateMachine<FileStore>;

    // Returns: a client whose state table has one entry per known chain (embedded chain specs,
    // nothing started) and a new, empty bridge. Touches neither the file system nor the network.
    static ChainClient with_config(ChainConfig config);

    const std::shared_ptr<const ChainConfig>& config() const { return config_; }
    const std::shared_ptr<Guarded<StateMachine>>& state_machine() const { return state_machine_; }
    const std::shared_ptr<Guarded<std::map<std::uint64_t, std::shared_ptr<const HandleValue>>>>&
    handles() const {
        return handles_;
    }
    // A further handle to the bridge; it may outlive the client.
    std::shared_ptr<RpcBridge> bridge() const { return bridge_; }

  private:
    ChainClient() = default;
    std::shared_ptr<const ChainConfig> config_;
    std::shared_ptr<Guarded<StateMachine>> state_machine_;
    std::shared_ptr<Guarded<std::map<std::uint64_t, std::shared_ptr<const HandleValue>>>> handles_;
    std::shared_ptr<RpcBridge> bridge_;
};

}  // namespace velmora_chain
