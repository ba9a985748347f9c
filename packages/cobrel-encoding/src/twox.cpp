/*
 * Builds twox hashes from xxHash64, as used in storage keys: each 8-byte output chunk is XXH64 of
 * the whole input, seeded with the chunk's index and written through store_u64.
 */
#include "velmora_encoding/twox.hpp"

#include <xxhash.h>

#include "velmora_scale/scale.hpp"

namespace velmora_encoding {

std::uint64_t xxhash64(std::span<const std::uint8_t> data, std::uint64_t seed) noexcept {
    return XXH64(data.data(), data.size(), seed);
}

std::vector<std::uint8_t> twox_hash(std::span<const std::uint8_t> data, std::size_t out_len) {
    // The length is out_len rounded up to a multiple of 8, so out_len 20 gives 24 bytes from seeds
    // 0, 1 and 2.
    std::vector<std::uint8_t> out((out_len + 7) / 8 * 8);
    for (std::size_t i = 0; i < out.size(); i += 8)
        velmora_scale::store_u64(std::span(out).subspan(i).first<8>(), xxhash64(data, i / 8));
    return out;
}

// Same bytes as twox_hash(data, 16), but fixed-size and without allocating.
std::array<std::uint8_t, 16> twox_128(std::span<const std::uint8_t> data) noexcept {
    std::array<std::uint8_t, 16> out{};
    velmora_scale::store_u64(std::span(out).first<8>(), xxhash64(data, 0));
    velmora_scale::store_u64(std::span(out).last<8>(), xxhash64(data, 1));
    return out;
}

// Eight hash bytes with seed 0, then the input itself, so the key's plain part can be read back.
std::vector<std::uint8_t> twox_64_concat(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(8);
    velmora_scale::store_u64(std::span(out).first<8>(), xxhash64(data, 0));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace velmora_encoding
