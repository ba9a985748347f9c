#pragma once
// Whether an extrinsic included in a finalized block was dispatched successfully, read from the
// System events of that block.
#include <cstdint>
#include <expected>
#include <span>

#include "velmora_substrate/event_walk.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_substrate {

// Succeeds only when the block's events show ExtrinsicSuccess for the extrinsic. A dispatch
// failure, and every case where the outcome cannot be found (the extrinsic is not in the block,
// the block has no events, no outcome event names the extrinsic), is an error.
std::expected<void, GeneralError> verify_dispatch_success(const SubstrateRpc& client,
                                                          const H256& block_hash,
                                                          std::span<const std::uint8_t> extrinsic);

}  // namespace velmora_substrate
