#pragma once
// Walks the SCALE-encoded System.Events value of a block with the runtime's type registry to find
// the dispatch outcome of one extrinsic. Event bytes and metadata are untrusted: the walk is
// bounded in depth, never loops on zero-size elements, never allocates by a claimed length, and
// its work is bounded by the length of the event bytes (see kEventWalkStepsPerByte).
// Thread: pure functions (the registry is only read). Secrets: none (public chain data).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/error.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace velmora_substrate {

struct DispatchOutcome {
    enum class Kind { Success, Failed, NotFound };
    Kind kind = Kind::NotFound;
    // For Failed: the bytes after the failure event's index, at most 32.
    std::vector<std::uint8_t> error_bytes;
};

// Deepest type nesting a value walk follows before giving up.
inline constexpr int kMaxTypeDepth = 128;
// Work of one walk: each visit of a type is a step; a walk over n bytes may take
// kEventWalkBaseSteps + kEventWalkStepsPerByte * n steps before it fails.
inline constexpr std::uint64_t kEventWalkBaseSteps = 1u << 20;
inline constexpr std::uint64_t kEventWalkStepsPerByte = 256;

// Returns: the position of the first extrinsic equal byte for byte to `extrinsic`; nullopt when
// none is.
std::optional<std::uint32_t> find_extrinsic_index(
    const std::vector<std::vector<std::uint8_t>>& extrinsics,
    std::span<const std::uint8_t> extrinsic);

// Returns: the outcome of the first ExtrinsicSuccess (event 0) or ExtrinsicFailed (event 1) of
// pallet `system_index` whose phase is ApplyExtrinsic(extrinsic_index); NotFound when none.
// Errors: "failed to decode …" / "truncated …" for event bytes that do not decode, and "failed
// to skip event args for pallet …" when an event's fields cannot be walked (or the work bound
// is reached). Thread: pure.
std::expected<DispatchOutcome, GeneralError> check_extrinsic_dispatch(
    std::span<const std::uint8_t> events, std::uint32_t extrinsic_index, std::uint8_t system_index,
    const TypeRegistry& registry);

// Advances `cursor` past one encoded value of type `type_id`, within the depth limit and a work
// budget set by the bytes left in `cursor` (as check_extrinsic_dispatch's).
// Errors: "type ID {id} not in registry", "type nesting deeper than 128 levels at type {id}",
// "event walk over {n} bytes took more than {budget} steps", "truncated …" and "… decode: …" for
// bytes that do not fit the type, "out of memory while walking a value". On error the cursor may
// have moved part-way.
std::expected<void, GeneralError> skip_value(velmora_scale::Reader& cursor, std::uint32_t type_id,
                                             const TypeRegistry& registry);

}  // namespace velmora_substrate
