#include "quillon/hexutil.hpp"

#include "velmora_encoding/hex.hpp"

namespace quillon {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
    return velmora_encoding::hex_encode(bytes).substr(2);
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    return velmora_encoding::hex_encode(bytes);
}

Result<std::vector<std::uint8_t>> parse_hex_vec(std::string_view text) {
    if (text.size() > 1 && text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return fail("hex string has odd length");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = digit_value(text[i]);
        int lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return fail("invalid digit found in string");
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string hex_length_message(std::size_t expected, std::size_t got) {
    return "expected " + std::to_string(expected) + " bytes, got " + std::to_string(got);
}

}  // namespace quillon
