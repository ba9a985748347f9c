// Peak heap use of decoding, measured by counting every allocation of this process: counts that
// a document claims cost nothing until its elements are there, however deep they nest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/heap_peak.hpp"

namespace velmora_dcbor {
namespace {

struct Measured {
    std::string outcome;  // "ok" or the decoder's message
    std::int64_t peak = 0;
};

Measured measure(const Bytes& input) {
    Measured m;
    m.peak = velmora_test::heap_peak_of([&] {
        auto value = decode(input);
        m.outcome = value ? "ok" : value.error();
    });
    return m;
}

// A head with a four-byte argument, whatever the value: the widest claim a level can make cheaply.
void put_head4(Bytes& out, std::uint8_t major, std::uint32_t arg) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | 26));
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(arg >> (8 * i)));
}

constexpr std::size_t kSize = 1 << 20;
constexpr int kLevels = 31;  // below the default depth limit, with one level left inside

// Each level claims as many elements as bytes follow it; the innermost array holds zeros to the
// end, so that every level but the innermost comes up short once the input runs out.
Bytes nested_claims(std::uint8_t major) {
    Bytes b;
    for (int level = 0; level < kLevels; ++level) {
        const auto left = static_cast<std::uint32_t>(kSize - b.size() - 5);
        put_head4(b, major, major == 5 ? left / 2 : left);
        if (major == 5) b.push_back(0x00);  // the key of the one entry that nests further
    }
    put_head4(b, 4, static_cast<std::uint32_t>(kSize - b.size() - 5));
    b.resize(kSize, 0x00);
    return b;
}

// The same depth, every claim honest: one array of zeros at the bottom of 31 one-element arrays.
Bytes honest_nesting() {
    Bytes b(kLevels, 0x81);
    put_head4(b, 4, static_cast<std::uint32_t>(kSize - b.size() - 5));
    b.resize(kSize, 0x00);
    return b;
}

// An honest array of one-byte byte strings, the smallest elements that allocate each, and one
// zero to fill the last byte.
Bytes small_byte_strings() {
    Bytes b;
    put_head4(b, 4, static_cast<std::uint32_t>((kSize - 5) / 2 + 1));
    while (b.size() + 2 <= kSize) {
        b.push_back(0x41);
        b.push_back(0x07);
    }
    b.push_back(0x00);
    return b;
}

TEST(DcborMemory, ClaimedCountsCostNothingUntilTheirElementsArrive) {
    struct Case {
        const char* name;
        Bytes input;
        std::string outcome;
        std::int64_t cap;
    };
    const auto size = static_cast<std::int64_t>(kSize);
    // The decoded tree itself costs one Value (a few dozen bytes) per element; a refused
    // document builds no tree at all.
    const std::int64_t tree = 64 * size + (1 << 20);
    const std::vector<Case> cases = {
        {"nested arrays claiming every byte left", nested_claims(4), std::string(msg::kEarlyEnd),
         4096},
        {"nested maps claiming every byte left", nested_claims(5), std::string(msg::kEarlyEnd),
         4096},
        {"honest nesting of the same depth", honest_nesting(), "ok", tree},
        {"honest array of small byte strings", small_byte_strings(), "ok", tree},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.input.size(), kSize) << c.name;
        const auto m = measure(c.input);
        EXPECT_EQ(m.outcome, c.outcome) << c.name;
        EXPECT_LE(m.peak, c.cap) << c.name << ": " << m.peak << " bytes for " << size;
    }
}

}  // namespace
}  // namespace velmora_dcbor
