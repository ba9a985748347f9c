// Hex and UTF-8 text from outside: what decodes as hex, encoded again, decodes to the same bytes
// (with or without the required prefix); any bytes made valid UTF-8 are valid UTF-8.
#include <cstdint>
#include <string_view>

#include "velmora_text/hex.hpp"
#include "velmora_text/utf8.hpp"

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
    if (!is_valid_utf8(to_valid_utf8(text))) __builtin_trap();
    return 0;
}
