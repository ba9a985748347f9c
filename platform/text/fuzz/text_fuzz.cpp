// Hex and UTF-8 text from outside: what decodes as hex, encoded again, decodes to the same bytes
// (with or without the required prefix); the block-wise decoder agrees with a digit-by-digit
// reading on every text (bytes, fault kind, position), also into a buffer that held a longer
// text before; any bytes made valid UTF-8 are valid UTF-8.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora_text/hex.hpp"
#include "velmora_text/utf8.hpp"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The optional-prefix reading, one digit at a time: the bytes, or the first bad digit's place
// (the text's size for an odd count).
std::pair<std::vector<std::uint8_t>, std::optional<std::size_t>> slow_decode(
    std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return {{}, text.size()};
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (digit(text[i]) < 0) return {{}, i};
        if (i % 2 == 1)
            out.push_back(static_cast<std::uint8_t>(digit(text[i - 1]) << 4 | digit(text[i])));
    }
    return {out, std::nullopt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora_text;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto prefix : {HexPrefix::Optional, HexPrefix::Required}) {
        const auto decoded = hex_decode(text, prefix);
        if (!decoded) {
            (void)describe(decoded.error());
            continue;
        }
        const auto again = hex_decode(hex_prefixed(*decoded), HexPrefix::Required);
        if (!again || *again != *decoded) __builtin_trap();
    }

    static std::vector<std::uint8_t> reused;  // kept across inputs, as a notification reader
    const auto into = hex_decode_into(text, reused);
    const auto [expected, fault] = slow_decode(text);
    if (into.has_value() != !fault.has_value()) __builtin_trap();
    if (into && reused != expected) __builtin_trap();
    if (!into) {
        if (!reused.empty()) __builtin_trap();
        const bool odd = into.error().kind == HexError::Kind::OddLength;
        const std::size_t digits = text.size() - (text.starts_with("0x") ? 2 : 0);
        if (odd != (*fault == digits)) __builtin_trap();
        if (!odd && into.error().position != *fault) __builtin_trap();
    }

    if (!is_valid_utf8(to_valid_utf8(text))) __builtin_trap();
    return 0;
}
