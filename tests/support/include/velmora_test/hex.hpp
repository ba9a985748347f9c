#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_test {

// Plain lowercase hex, no prefix; tests use it to compare with oracle output.
std::string hex(std::span<const std::uint8_t> bytes);
// Accepts an optional 0x prefix; throws std::invalid_argument on bad input.
std::vector<std::uint8_t> unhex(std::string_view text);

}  // namespace velmora_test
