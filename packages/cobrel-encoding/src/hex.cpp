/*
 * Converts byte strings to and from "0x"-prefixed hex text. Encoding always writes lower-case
 * digits. Decoding accepts either case and clears any partial output before it fails.
 */
#include "velmora_encoding/hex.hpp"

#include <sodium.h>

namespace velmora_encoding {
namespace {

// Returns -1 for any character that is not a hex digit; the caller treats that as failure.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 + bytes.size() * 2);
    out += "0x";
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    // Only a lower-case prefix is stripped. For "0Xab", the 'X' is then read as a digit and
    // rejected.
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        // For example, "0xAb" gives the single byte 0xab, but "0xag" fails here.
        if (hi < 0 || lo < 0) {
            // What was decoded so far may be secret (a key's hex): leave none of it behind.
            sodium_memzero(out.data(), out.size());
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

}  // namespace velmora_encoding
