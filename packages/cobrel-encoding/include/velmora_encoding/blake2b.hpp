#pragma once
// BLAKE2b of any output length 1..64 with an optional key of up to 64 bytes (RFC 7693).
#include <cstdint>
#include <span>

namespace velmora_encoding {

// Writes out.size() bytes (1..64) of BLAKE2b over data, keyed when key is not empty
// (up to 64 bytes). The caller keeps to those ranges; the keyed 256-bit form with its
// checks is statement_store::blake2b_256_keyed.
void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept;

}  // namespace velmora_encoding
