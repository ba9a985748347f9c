#pragma once
// Raw storage keys: Twox128(pallet) ++ Twox128(item) ++ each map key through its hasher.
// Thread: pure functions; none fails. Secrets: none.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora_substrate {

// The kit's own hasher numbering (it differs from the metadata format's numbering).
enum class StorageKeyHasher : std::uint8_t {
    Blake2_128 = 0,
    Blake2_128Concat = 1,
    Blake2_256 = 2,
    Twox64Concat = 3,
    Twox128 = 4,
    Twox256 = 5,
    Identity = 6,
};

// Returns: a hasher of the metadata format (0..6) in the kit's numbering; nothing for values
// outside 0..6.
std::optional<StorageKeyHasher> storage_hasher_from_metadata(std::uint8_t metadata_value);

// Returns: the bytes a hasher appends for one key.
std::vector<std::uint8_t> apply_hasher(StorageKeyHasher hasher, std::span<const std::uint8_t> key);

// Returns: the full key; the map keys are hashed and appended in the order given.
std::vector<std::uint8_t> build_storage_key(
    std::string_view pallet, std::string_view item,
    const std::vector<std::pair<StorageKeyHasher, std::vector<std::uint8_t>>>& keys);

// Returns: Twox128("System") ++ Twox128("Events").
std::vector<std::uint8_t> system_events_storage_key();

}  // namespace velmora_substrate
