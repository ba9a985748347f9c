#pragma once
// Base58 with the Bitcoin alphabet, no checksum: each leading zero byte is one leading '1'.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_base58 {

inline constexpr std::string_view kAlphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string encode(std::span<const std::uint8_t> bytes);

// Fails with a description naming the first character outside the alphabet and its position,
// e.g. "invalid character '0' at position 3" (non-printable characters shown as \xNN).
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace velmora_base58
