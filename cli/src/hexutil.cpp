#include "quillon/hexutil.hpp"

#include "velmora_encoding/hex.hpp"

namespace quillon {

std::string hex(std::span<const std::uint8_t> bytes) {
    return velmora_encoding::hex_encode(bytes).substr(2);
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    return velmora_encoding::hex_encode(bytes);
}

Result<std::vector<std::uint8_t>> parse_hex_vec(std::string_view text) {
    // The kit's decoder drops the same "0x" (two characters or more, lowercase x only) and reads
    // the same digits; it only has no words for its faults, so the length is told apart first.
    const std::size_t prefix = text.size() > 1 && text.starts_with("0x") ? 2 : 0;
    if ((text.size() - prefix) % 2 != 0) return fail("hex string has odd length");
    auto bytes = velmora_encoding::hex_decode(text);
    if (!bytes) return fail("invalid digit found in string");
    return std::move(*bytes);
}

std::string hex_length_message(std::size_t expected, std::size_t got) {
    return "expected " + std::to_string(expected) + " bytes, got " + std::to_string(got);
}

}  // namespace quillon
