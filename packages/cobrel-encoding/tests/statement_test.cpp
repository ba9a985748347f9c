/*
 * Tests the statement store codec against hand-built expected bytes. It covers the signing
 * payload's field tags and compact lengths, and the full statement with its field count, proof and
 * signer in front. It also checks the limits enforced before any signing, a decoder that names
 * each truncation, and lenient reading of unusual but well-formed input. A recording signer
 * captures every payload passed for signing and returns a fixed signature, so tests see both what
 * was signed and whether signing happened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_encoding/statement_store.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace ss = velmora_encoding::statement_store;

ss::Bytes32 filled(std::uint8_t v) {
    ss::Bytes32 out;
    out.fill(v);
    return out;
}

ss::Signature sig_of(std::uint8_t v) {
    ss::Signature out;
    out.fill(v);
    return out;
}

// Joins byte vectors in order, so expected layouts can be spelled out field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes b32(std::uint8_t v) {
    return Bytes(32, v);
}

// A signing function that records what it was given.
struct RecordingSigner {
    std::vector<Bytes> payloads;
    // Each call to the returned function appends its payload and returns 64 bytes of 0x55. The
    // function holds this pointer, so the signer must stay alive and in place while the function
    // is used.
    ss::SignFn fn() {
        return [this](std::span<const std::uint8_t> p) {
            payloads.emplace_back(p.begin(), p.end());
            return sig_of(0x55);
        };
    }
};

TEST(StatementEncode, PriorityDialectLayout) {
    const std::vector<ss::Topic> topics = {filled(0x11)};
    const Bytes data = {0x68, 0x69};
    auto built = ss::build_signing_payload_with_dialect(true, 1'700'000'000, std::nullopt,
                                                        std::nullopt, 7, topics, data);
    ASSERT_TRUE(built.has_value()) << built.error();
    // The payload is tag 2 with priority 7 as four little-endian bytes, tag 4 with the one topic,
    // then tag 8 with compact length 0x08 (2 << 2) and the two data bytes. field_count is 4
    // because it also counts the proof, which is not in the payload.
    const Bytes payload =
        cat({{0x02, 0x07, 0x00, 0x00, 0x00}, {0x04}, b32(0x11), {0x08, 0x08, 0x68, 0x69}});
    EXPECT_EQ(built->payload, payload);
    EXPECT_EQ(built->field_count, 4u);

    RecordingSigner signer;
    auto st = ss::encode_statement_with_dialect(true, 1'700'000'000, std::nullopt, std::nullopt, 7,
                                                topics, data, filled(0xcc), signer.fn());
    ASSERT_TRUE(st.has_value()) << st.error();
    ASSERT_EQ(signer.payloads.size(), 1u);
    EXPECT_EQ(signer.payloads[0], payload);
    // The statement is the compact field count 0x10 (4 << 2), then the proof tag and Sr25519 kind
    // bytes 0x00 0x00, the signature and the signer. The signed payload follows unchanged.
    EXPECT_EQ(*st, cat({{0x10, 0x00, 0x00}, Bytes(64, 0x55), b32(0xcc), payload}));
}

TEST(StatementEncode, AllOptionalFieldsInTagOrder) {
    const std::vector<ss::Topic> topics = {filled(4), filled(5), filled(6), filled(7)};
    const Bytes data(70, 0x99);  // two-byte compact length
    auto built = ss::build_signing_payload_with_expiry(filled(1), filled(3), 0x0102030405060708,
                                                       topics, data);
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(built->field_count, 9u);
    // Fields appear in tag order 1 to 8: key, expiry as eight little-endian bytes, channel, topics
    // at tags 4 to 7, then data. A length of 70 takes the two-byte compact form (70 << 2) | 1 =
    // 281, written 0x19 0x01. field_count 9 adds the proof to the eight payload fields.
    EXPECT_EQ(built->payload, cat({{0x01},
                                   b32(1),
                                   {0x02, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
                                   {0x03},
                                   b32(3),
                                   {0x04},
                                   b32(4),
                                   {0x05},
                                   b32(5),
                                   {0x06},
                                   b32(6),
                                   {0x07},
                                   b32(7),
                                   {0x08, 0x19, 0x01},
                                   data}));
}

TEST(StatementEncode, EmptyDataWritesNoDataField) {
    auto with = ss::build_signing_payload_with_expiry(std::nullopt, std::nullopt, 0, {}, Bytes{1});
    auto without = ss::build_signing_payload_with_expiry(std::nullopt, std::nullopt, 0, {}, {});
    // One data byte adds a field. Empty data writes none, leaving only the proof and the expiry
    // tag with eight zero bytes.
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->field_count, 3u);
    EXPECT_EQ(without->field_count, 2u);
    EXPECT_EQ(without->payload, cat({{0x02}, Bytes(8, 0)}));
}

TEST(StatementEncode, ExpiryDialectExpiresAnHourLaterWithPriorityInLowHalf) {
    struct Case {
        std::uint64_t seconds;
        std::uint32_t high;  // expected expiry seconds in the high half
    };
    const std::vector<Case> cases = {
        {1'700'000'000, 1'700'003'600},
        {0, 3600},
        // The high half keeps the low 32 bits of seconds + 3600.
        {0xffffffffull - 100, 3499},
        {0x1'0000'0005ull, 3605},
    };
    for (const auto& c : cases) {
        auto built = ss::build_signing_payload_with_dialect(false, c.seconds, std::nullopt,
                                                            std::nullopt, 9, {}, {});
        ASSERT_TRUE(built.has_value());
        // The priority takes the low four bytes and the wrapped expiry seconds take the high four,
        // both little-endian. For 0xffffffff - 100 the sum is 2^32 + 3499, so the high half is
        // 3499. For 0x1_0000_0005 it is 3605.
        const Bytes expected = {0x02,
                                0x09,
                                0x00,
                                0x00,
                                0x00,
                                static_cast<std::uint8_t>(c.high),
                                static_cast<std::uint8_t>(c.high >> 8),
                                static_cast<std::uint8_t>(c.high >> 16),
                                static_cast<std::uint8_t>(c.high >> 24)};
        EXPECT_EQ(built->payload, expected) << c.seconds;
    }
}

TEST(StatementEncode, LimitsAreCheckedBeforeSigning) {
    const std::vector<ss::Topic> five(5, filled(1));
    const std::vector<ss::Topic> four(4, filled(1));
    struct Case {
        std::size_t topics;
        std::size_t data;
        std::string error;
    };
    const std::vector<Case> cases = {
        {5, 0, "too many topics (5, max 4)"},
        {5, 70000, "too many topics (5, max 4)"},  // topics are checked first
        {4, 65537, "statement data too large (65537 bytes, max 65536)"},
        {0, 1'000'000, "statement data too large (1000000 bytes, max 65536)"},
        {4, 65536, ""},
    };
    for (const auto& c : cases) {
        const Bytes data(c.data, 0xab);
        // Topic spans come from the five- or four-element vector, cut to the requested count. A
        // zero count uses an empty slice of the four.
        const std::span<const ss::Topic> topics(c.topics == 5 ? five : four);
        const auto t = topics.first(c.topics);
        RecordingSigner s1, s2;
        auto a = ss::encode_statement_with_dialect(true, 0, std::nullopt, std::nullopt, 0, t, data,
                                                   filled(2), s1.fn());
        auto b = ss::encode_statement_with_expiry(std::nullopt, std::nullopt, 0, t, data, filled(2),
                                                  s2.fn());
        // On failure both encoders must report the same message, and neither signing function may
        // have been called.
        if (c.error.empty()) {
            EXPECT_TRUE(a.has_value() && b.has_value());
            EXPECT_EQ(s1.payloads.size(), 1u);
        } else {
            ASSERT_FALSE(a.has_value());
            ASSERT_FALSE(b.has_value());
            EXPECT_EQ(a.error(), c.error);
            EXPECT_EQ(b.error(), c.error);
            EXPECT_TRUE(s1.payloads.empty() && s2.payloads.empty()) << "signed despite failure";
        }
    }
}

TEST(StatementEncode, AssembleWritesTheCountAsGiven) {
    const Bytes payload = {0xde, 0xad};
    // A count of 300 takes the two-byte compact form (300 << 2) | 1 = 1201, written 0xb1 0x04. The
    // count is not checked against the payload, whose bytes here are not even a field.
    EXPECT_EQ(ss::assemble_statement(payload, 300, filled(0xcc), sig_of(0x55)),
              cat({{0xb1, 0x04, 0x00, 0x00}, Bytes(64, 0x55), b32(0xcc), payload}));
    // An empty payload with count 0 still gets the proof header, signature and signer.
    EXPECT_EQ(ss::assemble_statement({}, 0, filled(0xcc), sig_of(0x55)),
              cat({{0x00, 0x00, 0x00}, Bytes(64, 0x55), b32(0xcc)}));
}

TEST(StatementDecode, RoundTripsWhatTheKitWrites) {
    struct Case {
        bool priority_dialect;
        std::optional<ss::Bytes32> key, channel;
        std::size_t topics;
        std::size_t data;
    };
    const std::vector<Case> cases = {
        {true, std::nullopt, std::nullopt, 0, 0}, {false, std::nullopt, std::nullopt, 0, 0},
        {true, filled(1), filled(3), 4, 65536},   {false, filled(1), std::nullopt, 2, 63},
        {false, std::nullopt, filled(3), 1, 64},  {true, std::nullopt, filled(3), 3, 16384},
    };
    for (const auto& c : cases) {
        std::vector<ss::Topic> topics;
        for (std::size_t i = 0; i < c.topics; ++i)
            topics.push_back(filled(0x40 + i));
        Bytes data(c.data);
        // Data bytes are i * 7 truncated to a byte, so neighbouring bytes differ and an offset
        // error shows.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7);
        RecordingSigner signer;
        auto bytes =
            ss::encode_statement_with_dialect(c.priority_dialect, 1'765'000'000, c.key, c.channel,
                                              0xfedcba98, topics, data, filled(0xcc), signer.fn());
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        auto st = ss::decode_statement_with_dialect(*bytes, c.priority_dialect);
        ASSERT_TRUE(st.has_value()) << st.error();
        const ss::Statement expected{topics,       data,  0xfedcba98, filled(0xcc),
                                     sig_of(0x55), c.key, c.channel};
        EXPECT_EQ(*st, expected);
    }
}

// Each case stops the input one byte short of what a part needs. Proof bodies need 96 bytes for
// Sr25519 and Ed25519, 98 for secp256k1 and 72 for on-chain, while key, channel and topic need 32,
// priority 4 and expiry 8. Compact first bytes 0x01 and 0x03 ask for the two-byte and big forms. A
// data length of 0xffffffff with one byte left reports truncated data, and tags from 9 up are
// unknown.
TEST(StatementDecode, ReportsEachTruncationAndUnknownTag) {
    struct Case {
        std::string name;
        Bytes bytes;
        bool priority_dialect;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, true, "empty statement"},
        {"count truncated", {0x01}, true, "compact: truncated 2-byte"},
        {"count big truncated", {0x03, 0x01}, true, "compact: truncated big"},
        {"no field", {0x04}, true, "truncated field tag"},
        {"second field missing", cat({{0x08, 0x02}, {1, 2, 3, 4}}), true, "truncated field tag"},
        {"proof kind missing", {0x04, 0x00}, true, "truncated proof variant"},
        {"sr25519 short", cat({{0x04, 0x00, 0x00}, Bytes(95, 1)}), true, "truncated proof"},
        {"ed25519 short", cat({{0x04, 0x00, 0x01}, Bytes(95, 1)}), true, "truncated proof"},
        {"secp short", cat({{0x04, 0x00, 0x02}, Bytes(97, 1)}), true, "truncated secp proof"},
        {"onchain short", cat({{0x04, 0x00, 0x03}, Bytes(71, 1)}), true, "truncated onchain proof"},
        {"proof kind 4", cat({{0x04, 0x00, 0x04}, Bytes(96, 1)}), true, "unknown proof variant: 4"},
        {"proof kind 255", {0x04, 0x00, 0xff}, true, "unknown proof variant: 255"},
        {"key short", cat({{0x04, 0x01}, Bytes(31, 1)}), true, "truncated decryption_key"},
        {"priority short", {0x04, 0x02, 1, 2, 3}, true, "truncated priority"},
        {"expiry short", {0x04, 0x02, 1, 2, 3, 4, 5, 6, 7}, false, "truncated expiry"},
        {"channel short", cat({{0x04, 0x03}, Bytes(31, 1)}), true, "truncated channel"},
        {"topic short", cat({{0x04, 0x07}, Bytes(31, 1)}), true, "truncated topic"},
        {"data len missing", {0x04, 0x08}, true, "data len: compact: empty"},
        {"data len truncated", {0x04, 0x08, 0x01}, true, "data len: compact: truncated 2-byte"},
        {"data short", {0x04, 0x08, 0x0c, 1, 2}, true, "truncated data"},
        {"data big length", {0x04, 0x08, 0x03, 0xff, 0xff, 0xff, 0xff, 1}, true, "truncated data"},
        {"tag 9", cat({{0x04, 0x09}, Bytes(40, 0)}), true, "unknown field tag: 9"},
        {"tag 200", {0x04, 0xc8}, true, "unknown field tag: 200"},
    };
    for (const auto& c : cases) {
        auto r = ss::decode_statement_with_dialect(c.bytes, c.priority_dialect);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

// The reader accepts input the encoder never writes. A zero count ends reading, bytes after the
// last counted field are ignored, and fields may come in any order. Repeated single fields keep
// the last value, topic tag 4 may repeat past four topics, and a zero-length data field reads as
// no data.
TEST(StatementDecode, LenientReadingOfOrderRepeatsAndTrailingBytes) {
    struct Case {
        std::string name;
        Bytes bytes;
        bool priority_dialect;
        ss::Statement expected;
    };
    // In the expiry case the high half is 0x0e10 = 3600 and is dropped, leaving priority 9. In the
    // five-topic case the count 0x14 is 5 << 2.
    const auto sig = sig_of(0x55);
    std::vector<Case> cases = {
        {"count zero ignores the rest", {0x00, 0xff, 0xff}, true, {}},
        {"trailing bytes", {0x04, 0x02, 7, 0, 0, 0, 0xee, 0xee}, true, {.priority = 7}},
        {"expiry keeps the low half",
         {0x04, 0x02, 0x09, 0, 0, 0, 0x10, 0x0e, 0, 0},
         false,
         {.priority = 9}},
        {"data before topics, later channel wins",
         cat({{0x10, 0x08, 0x04, 0xaa}, {0x05}, b32(5), {0x03}, b32(1), {0x03}, b32(2)}),
         true,
         {.topics = {filled(5)}, .data = {0xaa}, .channel = filled(2)}},
        {"five topics",
         cat({{0x14},
              {0x04},
              b32(1),
              {0x05},
              b32(2),
              {0x06},
              b32(3),
              {0x07},
              b32(4),
              {0x04},
              b32(5)}),
         true,
         {.topics = {filled(1), filled(2), filled(3), filled(4), filled(5)}}},
        {"secp proof keeps nothing", cat({{0x04, 0x00, 0x02}, Bytes(98, 1)}), true, {}},
        {"onchain proof names no signer",
         cat({{0x04, 0x00, 0x03}, b32(9), Bytes(40, 1)}),
         true,
         {}},
        {"ed25519 proof",
         cat({{0x04, 0x00, 0x01}, Bytes(64, 0x55), b32(8)}),
         true,
         {.signer = filled(8), .signature = sig}},
        // Several proofs: none of them names the signer, in either order.
        {"onchain after sr25519",
         cat({{0x08, 0x00, 0x00}, Bytes(64, 0x55), b32(8), {0x00, 0x03}, b32(9), Bytes(40, 1)}),
         true,
         {}},
        {"sr25519 after onchain",
         cat({{0x08, 0x00, 0x03}, b32(9), Bytes(40, 1), {0x00, 0x00}, Bytes(64, 0x55), b32(8)}),
         true,
         {}},
        {"secp after sr25519",
         cat({{0x08, 0x00, 0x00}, Bytes(64, 0x55), b32(8), {0x00, 0x02}, Bytes(98, 1)}),
         true,
         {}},
        {"empty data field", {0x04, 0x08, 0x00}, true, {}},
    };
    for (const auto& c : cases) {
        // Every case must decode without error and match the expected statement field for field.
        auto r = ss::decode_statement_with_dialect(c.bytes, c.priority_dialect);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

}  // namespace
