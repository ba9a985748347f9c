/*
 * Tests the system random source and the RandomSource interface that lets deterministic code
 * inject fixed bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velmora_secret/random.hpp"

namespace {

// A fixed source, as deterministic tests inject one.
class CountingSource final : public velmora_secret::RandomSource {
  public:
    // Each call continues the count, wrapping from 255 back to 0.
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out)
            b = next_++;
    }

  private:
    std::uint8_t next_ = 0;
};

TEST(Random, SystemSourceFillsEveryByteAndDiffersBetweenDraws) {
    std::array<std::uint8_t, 64> a{}, b{};
    velmora_secret::random_bytes(a);
    velmora_secret::system_random().fill(b);
    // Two independent 64-byte draws matching is vanishingly unlikely, so equality means the source
    // is not filling.
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
    velmora_secret::random_bytes({});  // an empty request is fine
}

TEST(Random, AnInjectedSourceIsUsedThroughTheInterface) {
    CountingSource counting;
    velmora_secret::RandomSource& source = counting;
    std::array<std::uint8_t, 4> out{};
    source.fill(out);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
}

}  // namespace
