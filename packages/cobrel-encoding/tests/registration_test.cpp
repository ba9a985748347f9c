/*
 * Checks the byte layouts of the registration payload builders. Inputs are filled with distinct
 * byte values so each field's offset shows, and the username tail is checked in its trimmed, whole
 * and empty forms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_encoding/registration.hpp"

namespace {

using namespace velmora_encoding::registration;
using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t v) {
    std::array<std::uint8_t, N> a;
    a.fill(v);
    return a;
}

TEST(RegistrationPayloads, LitePersonAndResources) {
    // A 30-byte ASCII prefix comes first, so the first key starts at offset 30 and the second at
    // 62.
    const auto lite = build_lite_person_signature_data(filled<32>(1), filled<32>(2));
    EXPECT_EQ(std::string(lite.begin(), lite.begin() + 30), "pop:people-lite:register using");
    EXPECT_EQ(lite[30], 1);
    EXPECT_EQ(lite[62], 2);

    const auto with_dot =
        build_resources_signature_data(filled<32>(1), filled<32>(2), filled<65>(4), "alice.1234");
    // 129 fixed bytes (32 + 32 + 65) come first. Then the compact length 0x14 (5 << 2), the five
    // bytes before the dot, and one final byte.
    ASSERT_EQ(with_dot.size(), 129u + 1 + 5 + 1);
    EXPECT_EQ(with_dot[129], 0x14);
    EXPECT_EQ(std::string(with_dot.begin() + 130, with_dot.begin() + 135), "alice");
    EXPECT_EQ(with_dot.back(), 0x00);
    const auto no_dot =
        build_resources_signature_data(filled<32>(1), filled<32>(2), filled<65>(4), "bob");
    EXPECT_EQ(std::string(no_dot.begin() + 130, no_dot.end() - 1), "bob");
    const auto empty =
        build_resources_signature_data(filled<32>(1), filled<32>(2), filled<65>(4), "");
    // An empty username still writes a zero compact length before the final zero byte.
    EXPECT_EQ(Bytes(empty.begin() + 129, empty.end()), (Bytes{0x00, 0x00}));
}

TEST(RegistrationPayloads, AttestArgumentLayout) {
    auto args = [](std::string_view username, std::optional<std::span<const std::uint8_t>> extra) {
        return encode_people_lite_attest_args(filled<32>(0xc1), filled<64>(0x51), filled<32>(0x52),
                                              filled<96>(0x53), filled<64>(0x54), filled<65>(0x04),
                                              username, extra);
    };
    const auto plain = args("alice.1234", std::nullopt);
    // The fixed part is 32 + 1 + 64 + 32 + 96 + 1 + 1 + 64 + 32 + 65 = 388 bytes, with the first
    // argument written again at 291. Here the whole username is kept, dot included, so its compact
    // length is 10 << 2.
    ASSERT_EQ(plain.size(), 388u + 1 + 10 + 1);
    EXPECT_EQ(plain[32], 0x01);
    EXPECT_EQ(plain[225], 0x01);
    EXPECT_EQ(plain[226], 0x01);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32), Bytes(32, 0xc1));
    EXPECT_EQ(Bytes(plain.begin() + 291, plain.begin() + 323), Bytes(32, 0xc1));
    EXPECT_EQ(plain[388], 10 << 2);
    EXPECT_EQ(plain.back(), 0x00);

    const Bytes extra = {7, 8, 9};
    const auto with_extra = args("alice.1234", extra);
    // Extra bytes turn the final 0x00 into 0x01, followed by their compact length 0x0c (3 << 2)
    // and the bytes themselves.
    EXPECT_EQ(Bytes(with_extra.end() - 5, with_extra.end()), (Bytes{0x01, 0x0c, 7, 8, 9}));

    const auto empty = args("", std::nullopt);
    EXPECT_EQ(Bytes(empty.begin() + 388, empty.end()), (Bytes{0x00, 0x00}));
}

}  // namespace
