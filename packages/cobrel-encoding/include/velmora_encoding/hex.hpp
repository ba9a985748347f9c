#pragma once
// The kit's hex text of byte strings: "0x" and two lower-case digits per byte.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_encoding {

std::string hex_encode(std::span<const std::uint8_t> bytes);

// Takes an optional lower-case "0x" prefix and digits of either case; an odd length or any
// other character gives none. An empty text (or "0x") is the empty byte string.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace velmora_encoding
