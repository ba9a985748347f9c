/*
 * Confirms that an extrinsic in a block was dispatched successfully. It finds the extrinsic's
 * position among the block's extrinsics, then scans that block's System.Events for the System
 * pallet's event 0 or 1 at that position. The block, metadata and events are all fetched at the
 * same block hash. Every failure becomes a DispatchCheckError with a message; only a failed
 * dispatch also carries its error bytes.
 */
#include "velmora_substrate/dispatch.hpp"

#include "velmora_substrate/event_walk.hpp"
#include "velmora_substrate/runtime_metadata.hpp"
#include "velmora_substrate/storage_keys.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_substrate {

std::expected<void, DispatchCheckError> verify_dispatch_success(
    const SubstrateRpc& client, const H256& block_hash, std::span<const std::uint8_t> extrinsic) {
    auto fail = [](std::string message) {
        return std::unexpected(DispatchCheckError(GeneralError(std::move(message))));
    };
    const std::string block = velmora_text::hex_prefixed(block_hash);

    auto extrinsics = client.chain_get_block(block_hash);
    if (!extrinsics) return fail("chain_getBlock: " + extrinsics.error().message());
    // This is the position of the first extrinsic whose bytes match exactly. Events name their
    // extrinsic by this position in their ApplyExtrinsic phase.
    const auto index = find_extrinsic_index(*extrinsics, extrinsic);
    if (!index) return fail("extrinsic not found in block " + block);

    // Metadata is fetched at the same block so that the type registry used to walk the events
    // belongs to the runtime that wrote them.
    auto metadata_bytes = client.state_get_metadata(block_hash);
    if (!metadata_bytes) return fail("state_getMetadata: " + metadata_bytes.error().message());
    auto metadata = decode_runtime_metadata(*metadata_bytes);
    if (!metadata) return fail(metadata.error());
    // The System pallet is looked up by name because the events carry its index, and that index
    // comes only from this runtime's metadata.
    const MetadataPallet* system = nullptr;
    for (const auto& p : metadata->pallets) {
        if (p.name == "System") {
            system = &p;
            break;
        }
    }
    if (system == nullptr) return fail("System pallet not found in metadata");

    auto events = client.state_get_storage(system_events_storage_key(), block_hash);
    if (!events) return fail("state_getStorage System.Events: " + events.error().message());
    // A null storage answer means nothing is stored, so there are no events to check.
    if (!*events) return fail("no System.Events stored in block " + block);

    auto outcome = check_extrinsic_dispatch(**events, *index, system->index, metadata->registry);
    if (!outcome) return std::unexpected(DispatchCheckError(outcome.error()));
    switch (outcome->kind) {
        case DispatchOutcome::Kind::Success:
            return {};
        case DispatchOutcome::Kind::Failed:
            return std::unexpected(DispatchCheckError(
                GeneralError("extrinsic dispatch failed at index " + std::to_string(*index) +
                             " (error bytes: " + velmora_text::hex_prefixed(outcome->error_bytes) +
                             ")"),
                outcome->error_bytes));
        // Falls through to the error below, which names the index and the block.
        case DispatchOutcome::Kind::NotFound:
            break;
    }
    return fail("no ExtrinsicSuccess or ExtrinsicFailed event for extrinsic index " +
                std::to_string(*index) + " in block " + block);
}

}  // namespace velmora_substrate
