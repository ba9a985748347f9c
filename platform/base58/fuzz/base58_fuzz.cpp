// Base58 text: what decodes encodes back to the same text (leading '1's are leading zeros).
#include <cstdint>
#include <string_view>

#include "velmora_base58/base58.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = velmora_base58::decode(text);
    if (decoded && velmora_base58::encode(*decoded) != text) __builtin_trap();
    return 0;
}
