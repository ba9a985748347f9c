#include "velmora_text/hex.hpp"

#include "velmora_secret/secret.hpp"

namespace velmora_text {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes);
    return out;
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 + bytes.size() * 2);
    out += "0x";
    append_hex(out, bytes);
    return out;
}

std::expected<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text,
                                                              HexPrefix prefix) {
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
    } else if (prefix == HexPrefix::Required) {
        return std::unexpected(HexError{HexError::Kind::MissingPrefix, text.size()});
    }
    if (text.size() % 2 != 0)
        return std::unexpected(HexError{HexError::Kind::OddLength, text.size()});
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit_value(text[i]);
        const int lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            velmora_secret::wipe(out);
            const std::size_t bad = hi < 0 ? i : i + 1;
            return std::unexpected(
                HexError{HexError::Kind::InvalidDigit, text.size(), bad, text[bad]});
        }
        out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::string describe(const HexError& error) {
    switch (error.kind) {
        case HexError::Kind::MissingPrefix:
            return "missing '0x' prefix";
        case HexError::Kind::OddLength:
            return "odd length (" + std::to_string(error.digits) + ")";
        case HexError::Kind::InvalidDigit:
            break;
    }
    const auto c = static_cast<unsigned char>(error.character);
    std::string shown =
        c >= 0x20 && c < 0x7f ? std::string(1, error.character) : "\\x" + hex(std::span(&c, 1));
    return "invalid digit '" + shown + "' at position " + std::to_string(error.position);
}

}  // namespace velmora_text
