#pragma once
// Hex text of the command layer: lowercase, two digits per byte; "0x" in front when prefixed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"

namespace quillon {

std::string hex(std::span<const std::uint8_t> bytes);
std::string hex_prefixed(std::span<const std::uint8_t> bytes);

// Reads hex digits of either case, "0x" optional (a one-character text is never stripped).
// Errors: "hex string has odd length", "invalid digit found in string".
Result<std::vector<std::uint8_t>> parse_hex_vec(std::string_view text);

// As parse_hex_vec, then exactly N bytes: "expected {N} bytes, got {count}".
std::string hex_length_message(std::size_t expected, std::size_t got);

template <std::size_t N>
Result<std::array<std::uint8_t, N>> parse_hex_array(std::string_view text) {
    auto bytes = parse_hex_vec(text);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != N) return fail(hex_length_message(N, bytes->size()));
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = (*bytes)[i];
    return out;
}

}  // namespace quillon
