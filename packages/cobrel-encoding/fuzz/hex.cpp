// Hex text: what decodes, encoded again, decodes to the same bytes.
#include <cstdint>
#include <string_view>

#include "velmora_encoding/hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = velmora_encoding::hex_decode(text);
    if (!decoded) return 0;
    if (velmora_encoding::hex_decode(velmora_encoding::hex_encode(*decoded)) != decoded)
        __builtin_trap();
    return 0;
}
