#pragma once
// Whether an extrinsic included in a finalized block was dispatched successfully, read from the
// System events of that block.
//
// Thread: blocks on the node through the client (see rpc.hpp for its thread rules and
// deadlines). Secrets: none.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_substrate/error.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_substrate {

// A failed check, with the runtime's own answer kept beside the text: when the extrinsic was
// dispatched and failed, `refusal()` holds the failure event's bytes after the extrinsic index
// (the encoded DispatchError first, at most 32 bytes); empty when no outcome could be read.
class DispatchCheckError : public GeneralError {
  public:
    explicit DispatchCheckError(GeneralError error, std::vector<std::uint8_t> refusal = {})
        : GeneralError(std::move(error)), refusal_(std::move(refusal)) {}
    const std::vector<std::uint8_t>& refusal() const { return refusal_; }

  private:
    std::vector<std::uint8_t> refusal_;
};

// Succeeds only when the block's events show ExtrinsicSuccess for the extrinsic. A dispatch
// failure, and every case where the outcome cannot be found (the extrinsic is not in the block,
// the block has no events, no outcome event names the extrinsic), is an error. It fetches the
// block, the metadata and the block's System.Events: three requests.
// Errors: "chain_getBlock: {}", "extrinsic not found in block {hash}", "state_getMetadata: {}",
// the metadata decoder's text, "System pallet not found in metadata", "state_getStorage
// System.Events: {}", "no System.Events stored in block {hash}", the event walk's text,
// "extrinsic dispatch failed at index {i} (error bytes: 0x…)" (with refusal() set), "no
// ExtrinsicSuccess or ExtrinsicFailed event for extrinsic index {i} in block {hash}".
std::expected<void, DispatchCheckError> verify_dispatch_success(
    const SubstrateRpc& client, const H256& block_hash, std::span<const std::uint8_t> extrinsic);

}  // namespace velmora_substrate
