#pragma once
// Reproducible test bytes from a seeded generator.
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

namespace velmora_test {

template <std::size_t N>
std::array<std::uint8_t, N> random_array(std::mt19937& rng) {
    std::array<std::uint8_t, N> out;
    for (auto& x : out)
        x = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace velmora_test
