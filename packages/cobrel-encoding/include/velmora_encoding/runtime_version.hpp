#pragma once
// The two versions of a chain's runtime a node reports and a signed extrinsic commits to. Both
// node clients (the Substrate client and the People-chain HTTP queries) read it into this one
// type.
#include <cstdint>

namespace velmora_encoding {

struct RuntimeVersion {
    std::uint32_t spec_version = 0;
    std::uint32_t transaction_version = 0;
    bool operator==(const RuntimeVersion&) const = default;
};

}  // namespace velmora_encoding
