// The message expander refuses the sizes its length encodings cannot carry instead of looping
// or writing past its output.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "velmora_bandersnatch/vrf.hpp"

namespace vb = velmora_bandersnatch;

namespace {

TEST(ExpandMessageXmd, StopsOnSizesTheConstructionCannotEncode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::size_t out;
        std::size_t dst;
    };
    const Case cases[] = {
        {"empty output", 0, 8},
        {"one block past 255", 255 * 64 + 1, 8},
        {"dst of 256 bytes", 96, 256},
    };
    const std::vector<std::uint8_t> msg{1, 2, 3};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(c.out), dst(c.dst, 'd');
        EXPECT_DEATH(vb::expand_message_xmd(msg, dst, out),
                     "bandersnatch: expand_message_xmd output or dst size out of range")
            << c.name;
    }
}

TEST(ExpandMessageXmd, LargestSizesFillTheWholeOutput) {
    const std::vector<std::uint8_t> msg{1, 2, 3}, dst(255, 'd');
    // Byte-length changes must change every block (the length is hashed into the first one).
    std::vector<std::uint8_t> full(255 * 64, 0), shorter(255 * 64 - 1, 0);
    vb::expand_message_xmd(msg, dst, full);
    vb::expand_message_xmd(msg, dst, shorter);
    const std::vector<std::uint8_t> zero_block(64, 0);
    EXPECT_NE(std::vector<std::uint8_t>(full.end() - 64, full.end()), zero_block);
    EXPECT_NE(std::vector<std::uint8_t>(full.begin(), full.begin() + 64),
              std::vector<std::uint8_t>(shorter.begin(), shorter.begin() + 64));
}

}  // namespace
