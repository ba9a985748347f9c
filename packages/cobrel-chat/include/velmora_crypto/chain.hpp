#pragma once
// A room message's reference to an earlier message of some sender. A plain value: no functions,
// no secrets.
#include <cstdint>
#include <vector>

namespace velmora_crypto::chain {

struct CausalParent {
    std::vector<std::uint8_t> sender;
    std::uint64_t seq = 0;
    bool operator==(const CausalParent&) const = default;
};

}  // namespace velmora_crypto::chain
