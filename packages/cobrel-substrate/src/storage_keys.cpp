/*
 * Builds storage keys: a 16-byte twox hash of the pallet name, then one of the item name, then
 * each map key passed through its own hasher, in the order given. apply_hasher turns one key into
 * its hashed form, and storage_hasher_from_metadata turns a hasher number read from metadata into
 * a StorageKeyHasher.
 */
#include "velmora_substrate/storage_keys.hpp"

#include <array>
#include <cstring>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/twox.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_substrate {

using velmora_encoding::twox_hash;

namespace {

// Unkeyed BLAKE2b whose digest length is out_len, which is 16 or 32 here.
std::vector<std::uint8_t> blake2b(std::span<const std::uint8_t> data, std::size_t out_len) {
    std::vector<std::uint8_t> out(out_len);
    velmora_blake2b::blake2b(out, {}, data);
    return out;
}

using velmora_scale::put_bytes;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The metadata value indexes the table and the entry found there is cast to the enum; 7 and above
// give nullopt.
std::optional<StorageKeyHasher> storage_hasher_from_metadata(std::uint8_t metadata_value) {
    static constexpr std::array<std::uint8_t, 7> table = {0, 2, 1, 4, 5, 3, 6};
    if (metadata_value >= table.size()) return std::nullopt;
    return static_cast<StorageKeyHasher>(table[metadata_value]);
}

std::vector<std::uint8_t> apply_hasher(StorageKeyHasher hasher, std::span<const std::uint8_t> key) {
    switch (hasher) {
        case StorageKeyHasher::Blake2_128:
            return blake2b(key, 16);
        // The concat variants append the raw key after the hash, so the key can be recovered from
        // the finished storage key.
        case StorageKeyHasher::Blake2_128Concat: {
            auto out = blake2b(key, 16);
            put_bytes(out, key);
            return out;
        }
        case StorageKeyHasher::Blake2_256:
            return blake2b(key, 32);
        case StorageKeyHasher::Twox64Concat: {
            return velmora_encoding::twox_64_concat(key);
        }
        case StorageKeyHasher::Twox128:
            return twox_hash(key, 16);
        case StorageKeyHasher::Twox256:
            return twox_hash(key, 32);
        case StorageKeyHasher::Identity:
            break;
    }
    // Identity, and any enum value not handled above, returns the key unchanged.
    return {key.begin(), key.end()};
}

std::vector<std::uint8_t> build_storage_key(
    std::string_view pallet, std::string_view item,
    const std::vector<std::pair<StorageKeyHasher, std::vector<std::uint8_t>>>& keys) {
    auto out = twox_hash(as_bytes(pallet), 16);
    put_bytes(out, twox_hash(as_bytes(item), 16));
    for (const auto& [hasher, key] : keys)
        put_bytes(out, apply_hasher(hasher, key));
    return out;
}

// With no map keys the result is just the two 16-byte name hashes, 32 bytes in all.
std::vector<std::uint8_t> system_events_storage_key() {
    return build_storage_key("System", "Events", {});
}

}  // namespace velmora_substrate
