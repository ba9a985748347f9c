#pragma once
// The one hex codec: lower-case digits out, either case in, with the "0x" prefix policy chosen by
// the caller and a typed fault that callers turn into their own messages.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_text {

// Two lower-case digits per byte, no prefix.
std::string hex(std::span<const std::uint8_t> bytes);
// "0x" followed by hex(bytes).
std::string hex_prefixed(std::span<const std::uint8_t> bytes);

enum class HexPrefix {
    Optional,  // a leading lower-case "0x" is dropped when present
    Required,  // the text must start with "0x"
};

struct HexError {
    enum class Kind {
        MissingPrefix,  // HexPrefix::Required and no "0x"
        OddLength,      // the digits (after any prefix) are an odd count
        InvalidDigit,   // a character that is not a hex digit
    };
    Kind kind;
    std::size_t digits = 0;    // number of characters after the prefix
    std::size_t position = 0;  // InvalidDigit: index of the bad character after the prefix
    char character = 0;        // InvalidDigit: the bad character
};

// Returns the bytes, or the first fault. Whatever was decoded before a bad digit is wiped: the
// text may be a key. An empty text (or a bare "0x") is the empty byte string.
// Thread: any. Work: linear in the text; allocates only the output (half the digits).
std::expected<std::vector<std::uint8_t>, HexError> hex_decode(
    std::string_view text, HexPrefix prefix = HexPrefix::Optional);

// hex_decode into `out`, replacing its contents and keeping its capacity, for a reader of many
// texts that keeps one buffer. Returns: nothing, `out` holds the bytes. Errors: the same faults,
// with `out` wiped and left empty. Thread: any (one buffer per thread). Secrets: as hex_decode.
std::expected<void, HexError> hex_decode_into(std::string_view text, std::vector<std::uint8_t>& out,
                                              HexPrefix prefix = HexPrefix::Optional);

// A short English description ("odd length", "invalid digit 'g' at position 3", ...).
std::string describe(const HexError& error);

}  // namespace velmora_text
