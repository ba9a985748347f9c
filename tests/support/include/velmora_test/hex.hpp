#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// Exactly N bytes of hex (as unhex); another length fails the test (the array is then cut or
// zero-padded).
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view text) {
    const auto bytes = unhex(text);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << text;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

}  // namespace velmora_test
