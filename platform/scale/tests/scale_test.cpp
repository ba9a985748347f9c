/*
 * Feeds the compact reader malformed and short inputs and checks the exact error text for each. It
 * also tests narrow compact reads, sequence and text lengths, fixed-width integers and option
 * tags, written with the put_ helpers and read back through one Reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_scale/scale.hpp"

namespace {

using velmora_scale::Reader;
using Bytes = std::vector<std::uint8_t>;

TEST(Scale, CompactRefusesNonCanonicalAndOverwideForms) {
    struct Case {
        Bytes bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{0x01, 0x00}, "non-canonical compact integer"},                    // 0 in two bytes
        {{0xfd, 0x00}, "non-canonical compact integer"},                    // 63 in two bytes
        {{0x02, 0x01, 0x00, 0x00}, "non-canonical compact integer"},        // 64 in four bytes
        {{0x03, 0xff, 0xff, 0xff, 0x3f}, "non-canonical compact integer"},  // below 2^30
        {{0x07, 0x01, 0x00, 0x00, 0x00, 0x00}, "non-canonical compact integer"},  // zero top byte
        {{0x43}, "compact integer of 20 bytes exceeds 128 bits"},
        {{}, "not enough data: need 1 bytes, have 0"},
        {{0x01}, "not enough data: need 2 bytes, have 1"},
        {{0x03, 0x00}, "not enough data: need 5 bytes, have 2"},
    };
    for (const auto& c : cases) {
        Reader reader(c.bytes);
        auto v = reader.compact();
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), c.error);
    }
}

// 2^32 is one past the u32 maximum, so only the 64-bit read accepts it; each read gets a fresh
// Reader on the same bytes.
TEST(Scale, NarrowCompactReadsCheckTheirBound) {
    const auto big = velmora_scale::encode_compact(0x100000000ull);
    Reader r(big);
    EXPECT_EQ(r.compact_u32().error(), "compact value 4294967296 exceeds u32");
    Reader r64(big);
    EXPECT_EQ(r64.compact_u64().value(), 0x100000000ull);
}

TEST(Scale, SequenceLengthCannotExceedTheRemainingBytes) {
    // A claimed length of 2^30 in a five-byte input must not be believed (nor reserved).
    Bytes bytes = velmora_scale::encode_compact(1u << 30);
    // Five bytes of length prefix plus this one leaves exactly 1 byte after the claimed length.
    bytes.push_back(0);
    Reader r(bytes);
    auto n = r.sequence_length();
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), "sequence length 1073741824 exceeds the 1 remaining bytes");

    Bytes text;
    velmora_scale::put_text(text, "abc");
    // The trailing byte shows text() consumes only its prefix and three characters.
    text.push_back(9);
    Reader t(text);
    EXPECT_EQ(t.text().value(), "abc");
    EXPECT_EQ(t.remaining(), 1u);
    // 0x0c is the one-byte compact encoding of 3, but only one byte follows.
    Bytes cut = {0x0c, 'a'};
    Reader c(cut);
    EXPECT_FALSE(c.byte_string().has_value());
}

TEST(Scale, FixedWidthIntegersAndTags) {
    Bytes out;
    velmora_scale::put_u16(out, 0x0102);
    velmora_scale::put_u32(out, 0x03040506);
    velmora_scale::put_u64(out, 0x0708090a0b0c0d0eull);
    velmora_scale::put_option_tag(out, true);
    out.push_back(2);
    Reader r(out);
    EXPECT_EQ(r.u16().value(), 0x0102);
    EXPECT_EQ(r.u32().value(), 0x03040506u);
    EXPECT_EQ(r.u64().value(), 0x0708090a0b0c0d0eull);
    EXPECT_TRUE(r.option_tag().value());
    EXPECT_EQ(r.option_tag().error(), "invalid option tag 2");
    // The failed option tag read consumed its byte, so nothing is left.
    EXPECT_EQ(r.u8().error(), "not enough data: need 1 bytes, have 0");
}

}  // namespace
