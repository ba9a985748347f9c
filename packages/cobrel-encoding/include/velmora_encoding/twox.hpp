#pragma once
// Substrate's Twox storage hashers over xxHash64 (the system's libxxhash).
// Errors: none. Thread: pure functions. Secrets: none (not a cryptographic hash: public keys
// only).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora_encoding {

// Returns: xxHash64 of the data.
std::uint64_t xxhash64(std::span<const std::uint8_t> data, std::uint64_t seed) noexcept;

// xxHash64 with seeds 0, 1, ... for each further 8 bytes, each written little-endian; `out_len`
// is rounded up to a multiple of 8. Returns: the hash bytes.
std::vector<std::uint8_t> twox_hash(std::span<const std::uint8_t> data, std::size_t out_len);

// Returns: Twox128: seeds 0 and 1, 16 bytes.
std::array<std::uint8_t, 16> twox_128(std::span<const std::uint8_t> data) noexcept;

// Returns: Twox64Concat: xxHash64 with seed 0 (8 bytes little-endian) followed by the data.
std::vector<std::uint8_t> twox_64_concat(std::span<const std::uint8_t> data);

}  // namespace velmora_encoding
