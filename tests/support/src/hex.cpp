/*
 * Test wrappers over velmora_text hex: encoding passes straight through, and a failed decode
 * becomes std::invalid_argument naming the decoder's error.
 */
#include "velmora_test/hex.hpp"

#include <stdexcept>

#include "velmora_text/hex.hpp"

namespace velmora_test {

std::string hex(std::span<const std::uint8_t> bytes) {
    return velmora_text::hex(bytes);
}

std::vector<std::uint8_t> unhex(std::string_view text) {
    auto bytes = velmora_text::hex_decode(text);
    if (!bytes) throw std::invalid_argument("bad hex: " + velmora_text::describe(bytes.error()));
    return std::move(*bytes);
}

}  // namespace velmora_test
