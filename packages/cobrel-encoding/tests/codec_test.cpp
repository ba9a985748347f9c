/*
 * Table-driven unit tests, with expected bytes written by hand, for compact u32 encoding and
 * decoding, the dotns length encoder, the key-length checks of keyed BLAKE2b and the byte layout
 * hashed into account topics.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_encoding/dotns.hpp"
#include "velmora_encoding/statement_store.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ss = velmora_encoding::statement_store;

TEST(CompactU32, EncodesEachModeAtItsBoundaries) {
    struct Case {
        std::uint32_t value;
        Bytes bytes;
    };
    // The low two bits of the first byte pick the mode. 64 becomes (64 << 2) | 1 = 0x0101, stored
    // as 01 01; 1073741824 becomes marker 0x03 followed by 0x40000000, low byte first.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {63, {0xfc}},
        {64, {0x01, 0x01}},
        {16383, {0xfd, 0xff}},
        {16384, {0x02, 0x00, 0x01, 0x00}},
        {1073741823, {0xfe, 0xff, 0xff, 0xff}},
        {1073741824, {0x03, 0x00, 0x00, 0x00, 0x40}},
        {4294967295, {0x03, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ss::encode_compact_u32(c.value), c.bytes) << c.value;
        auto back = ss::decode_compact_u32(c.bytes);
        ASSERT_TRUE(back.has_value()) << c.value;
        // A full encoding decodes to its value, with consumed equal to the whole length.
        EXPECT_EQ(*back, (ss::CompactU32{c.value, c.bytes.size()})) << c.value;
    }
}

TEST(CompactU32, DecodeReadsOnlyThePrefixAndReportsTruncation) {
    struct Case {
        Bytes bytes;
        std::uint32_t value;
        std::size_t consumed;
        std::string error;  // empty: success
    };
    // Errors are compared as exact strings. {0x05, 0x00} reads as 0x0005 >> 2 = 1 in two-byte
    // mode; {0x08, ...} reads as 0x08 >> 2 = 2, using one byte.
    const std::vector<Case> cases = {
        {{}, 0, 0, "compact: empty"},
        {{0x01}, 0, 0, "compact: truncated 2-byte"},
        {{0x02, 0x00, 0x00}, 0, 0, "compact: truncated 4-byte"},
        {{0x03, 0x00, 0x00, 0x00}, 0, 0, "compact: truncated big"},
        // Longer-than-needed forms are accepted.
        {{0x05, 0x00}, 1, 2, ""},
        {{0x02, 0x00, 0x00, 0x00}, 0, 4, ""},
        // Any first byte with low bits 11 starts a five-byte value; its upper bits are ignored.
        {{0xff, 0x01, 0x02, 0x03, 0x04}, 0x04030201, 5, ""},
        {{0x03, 0x05, 0x00, 0x00, 0x00}, 5, 5, ""},
        // Trailing bytes are the caller's.
        {{0x08, 0xaa, 0xbb}, 2, 1, ""},
        {{0x01, 0x01, 0xaa}, 64, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = ss::decode_compact_u32(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->value, c.value);
            EXPECT_EQ(r->consumed, c.consumed);
        } else {
            ASSERT_FALSE(r.has_value()) << c.error;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ScaleCompactLen, AppendsUpToFourBytesAndRefusesLargerLengths) {
    struct Case {
        std::uint64_t length;
        Bytes appended;
    };
    // These are the same bytes as encode_compact_u32 for the first three modes, appended after the
    // existing 0xaa rather than replacing it.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {63, {0xfc}},
        {64, {0x01, 0x01}},
        {16383, {0xfd, 0xff}},
        {16384, {0x02, 0x00, 0x01, 0x00}},
        {1073741823, {0xfe, 0xff, 0xff, 0xff}},
    };
    for (const auto& c : cases) {
        Bytes out = {0xaa};
        ASSERT_TRUE(velmora_encoding::dotns::scale_compact_len(out, c.length).has_value());
        Bytes expected = {0xaa};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(out, expected) << c.length;
    }

    // A length that is too large fails and leaves out untouched, so callers need not roll back.
    for (std::uint64_t too_large : {std::uint64_t{1073741824}, std::uint64_t{4294967296},
                                    std::uint64_t{18446744073709551615u}}) {
        Bytes out = {0xaa};
        auto r = velmora_encoding::dotns::scale_compact_len(out, too_large);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "compact encoding: value " + std::to_string(too_large) +
                                 " is too large (max 1_073_741_823)");
        EXPECT_EQ(out, Bytes{0xaa}) << "output must be left unchanged";
    }
}

TEST(Blake2bKeyed, AcceptsKeysOfOneTo64Bytes) {
    const Bytes data = {1, 2, 3};
    struct Case {
        std::size_t key_len;
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, "blake2b key must not be empty"},
        {1, ""},
        {64, ""},
        {65, "blake2b key length must be 1..=64, got 65"},
        {200, "blake2b key length must be 1..=64, got 200"},
    };
    for (const auto& c : cases) {
        // Every key is the byte 0x5a repeated key_len times.
        const Bytes key(c.key_len, 0x5a);
        auto r = ss::blake2b_256_keyed(key, data);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.key_len << ": " << r.error();
            // Comparing with the unkeyed digest shows that a key of any accepted length is mixed
            // in.
            EXPECT_NE(*r, ss::blake2b_256(data)) << "the key must change the hash";
        } else {
            ASSERT_FALSE(r.has_value()) << c.key_len;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Topics, AccountTopicHashesCompactLabelAccountAndSuffix) {
    ss::Bytes32 account;
    for (std::size_t i = 0; i < 32; ++i)
        account[i] = static_cast<std::uint8_t>(i);
    // Eight bytes used as the suffix.
    const Bytes day = {1, 0, 0, 0, 0, 0, 0, 0};

    // An empty label still contributes its compact length, the byte 0x00.
    Bytes expected_input = {0x00};
    expected_input.insert(expected_input.end(), account.begin(), account.end());
    expected_input.insert(expected_input.end(), day.begin(), day.end());
    EXPECT_EQ(ss::derive_topic_from_account("", account, day), ss::blake2b_256(expected_input));

    const std::string label = "chat-request";
    Bytes label_input;
    label_input.reserve(1 + label.size() + account.size());
    // 12 << 2 = 48 is the one-byte compact length of the 12-character label.
    label_input.push_back(12 << 2);
    label_input.insert(label_input.end(), label.begin(), label.end());
    label_input.insert(label_input.end(), account.begin(), account.end());
    // An empty suffix adds no bytes at all.
    EXPECT_EQ(ss::derive_topic_from_account(label, account, {}), ss::blake2b_256(label_input));

    EXPECT_EQ(ss::string_to_topic(label), ss::blake2b_256(Bytes(label.begin(), label.end())));
}

}  // namespace
