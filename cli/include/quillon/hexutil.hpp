#pragma once
// Hex text of the command layer: lowercase, two digits per byte; "0x" in front when prefixed.
// Thin wrappers over velmora_text's codec that keep the command layer's error texts.
// Thread: pure functions. Secrets: a decoded key is returned in a plain vector; a caller that
// parses a secret moves it into a wiping buffer itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"

namespace quillon {

// Returns: the digits; "0x" and the digits.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex_prefixed(std::span<const std::uint8_t> bytes);

// Reads hex digits of either case, a lower-case "0x" optional. Returns: the bytes (empty text:
// none). Errors: "hex string has odd length", "invalid digit found in string".
Result<std::vector<std::uint8_t>> parse_hex_vec(std::string_view text);

// Returns: "expected {expected} bytes, got {got}".
std::string hex_length_message(std::size_t expected, std::size_t got);

// As parse_hex_vec, then exactly N bytes. Errors: those of parse_hex_vec, and the message of
// hex_length_message.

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
