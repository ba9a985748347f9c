/*
 * Forwards hex encoding to velmora_text and turns its decode errors into this program's messages.
 * Odd length gets its own message, and every other decode failure is reported as an invalid digit.
 */
#include "quillon/hexutil.hpp"

#include "velmora_text/hex.hpp"

namespace quillon {

std::string hex(std::span<const std::uint8_t> bytes) {
    return velmora_text::hex(bytes);
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    return velmora_text::hex_prefixed(bytes);
}

Result<std::vector<std::uint8_t>> parse_hex_vec(std::string_view text) {
    auto bytes = velmora_text::hex_decode(text);
    if (bytes) return std::move(*bytes);
    if (bytes.error().kind == velmora_text::HexError::Kind::OddLength)
        return fail("hex string has odd length");
    return fail("invalid digit found in string");
}

std::string hex_length_message(std::size_t expected, std::size_t got) {
    return "expected " + std::to_string(expected) + " bytes, got " + std::to_string(got);
}

}  // namespace quillon
