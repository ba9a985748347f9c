#pragma once
// What a chain client is built from. A plain value: no functions, no secrets.
#include <string>

namespace velmora_chain {

struct ChainConfig {
    std::string name;      // the client name ("polkadot-cobrel" for the mobile facade)
    std::string data_dir;  // the data directory given to the mobile chain client
};

}  // namespace velmora_chain
