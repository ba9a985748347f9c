// BLAKE2b against published values, fed whole and in pieces, and the sizes it refuses.
#include <gtest/gtest.h>
#include <sodium.h>

#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_test/hex.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using velmora_test::hex;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes counting(std::size_t n) {
    Bytes out(n);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

// RFC 7693's "abc", the empty input, the reference keyed answer for 64 bytes of 00..3f under the
// key 00..3f, and short outputs (the output length is a parameter of the hash, not a cut).
TEST(Blake2b, PublishedValues) {
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::size_t out_len;
        std::string digest;
    };
    const Case cases[] = {
        {"abc",
         {},
         bytes_of("abc"),
         64,
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
        {"empty",
         {},
         {},
         64,
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
         "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
        {"keyed", counting(64), counting(64), 64,
         "65676d800617972fbd87e4b9514e1c67402b7a331096d3bfac22f1abb95374ab"
         "c942f16e9ab0ead33b87c91968a6e509e119ff07787b3ef483e1dcdccf6e3022"},
        {"one byte out", {}, bytes_of("abc"), 1, "6b"},
        {"keyed empty",
         bytes_of("k"),
         {},
         32,
         "490b6c8300eb23464bd2f9ca37c036be5091da14ddbeafab424c4c0a1f9eaac5"},
    };
    for (const auto& c : cases) {
        Bytes whole(c.out_len), pieces(c.out_len);
        velmora_blake2b::blake2b(whole, c.key, c.data);
        EXPECT_EQ(hex(whole), c.digest) << c.name;
        velmora_blake2b::Blake2b state(c.out_len, c.key);
        for (std::uint8_t b : c.data)
            state.update(std::span(&b, 1));
        state.finish(pieces);
        EXPECT_EQ(hex(pieces), c.digest) << c.name;
    }
}

// The streaming form against libsodium's one-shot BLAKE2b: every block boundary, fed whole and in
// uneven pieces, keyed and not, short and full outputs.
TEST(Blake2b, StreamingAgreesWithOneShot) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::uint8_t> data(1100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::vector<std::uint8_t> key(64, 0x5a);
    for (std::size_t len : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 1024u, 1100u}) {
        for (std::size_t key_len : {0u, 1u, 64u}) {
            for (std::size_t out_len : {1u, 32u, 64u}) {
                std::vector<std::uint8_t> expected(out_len), whole(out_len), pieces(out_len);
                const std::span<const std::uint8_t> k(key.data(), key_len);
                ASSERT_EQ(crypto_generichash_blake2b(expected.data(), out_len, data.data(), len,
                                                     key_len ? key.data() : nullptr, key_len),
                          0);
                velmora_blake2b::blake2b(whole, k, std::span(data).first(len));
                velmora_blake2b::Blake2b state(out_len, k);
                for (std::size_t at = 0, step = 1; at < len; at += step, step = step * 2 + 1)
                    state.update(std::span(data).subspan(at, std::min(step, len - at)));
                state.finish(pieces);
                EXPECT_EQ(whole, expected) << len << " " << key_len << " " << out_len;
                EXPECT_EQ(pieces, expected) << len << " " << key_len << " " << out_len;
            }
        }
    }
}

// Sizes outside the contract stop the process instead of leaving an unwritten digest behind.
TEST(Blake2bDeathTest, RefusesSizesOutsideItsRanges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes key65(65, 1), data = bytes_of("abc");
    Bytes none, too_long(65), right(32), wrong(31);
    const char* stop = "blake2b: output or key size out of range";
    EXPECT_DEATH(velmora_blake2b::blake2b(none, {}, data), stop);
    EXPECT_DEATH(velmora_blake2b::blake2b(too_long, {}, data), stop);
    EXPECT_DEATH(velmora_blake2b::blake2b(right, key65, data), stop);
    EXPECT_DEATH(
        {
            velmora_blake2b::Blake2b state(32);
            state.finish(wrong);
        },
        stop);
}

}  // namespace
