/*
 * Unit tests for username normalization, People-chain storage key layout, the owner and
 * consumer-record decoders and the bounded reader read_fixed. Error messages are compared as exact
 * strings, so changing any wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_encoding/identity.hpp"

namespace {

using namespace velmora_encoding::identity;
using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytes(std::string_view s) {
    // Views the string's bytes without copying; the span is valid only while s's data lives.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(NormalizeUsername, RulesInOrder) {
    struct Case {
        std::string in;
        std::string out_or_message;
    };
    // Uppercase is lowered, and the check order shows in the cases: empty, dot placement, invalid
    // character, then length. Non-ASCII input reports its first byte as a code point, so 0xc3
    // prints UTF-8 encoded as U+00C3. Quote, backslash, newline and 0x7f are escaped.
    const std::vector<Case> cases = {
        {"Alice.1234", "alice.1234"},
        {std::string(32, 'a'), std::string(32, 'a')},
        {"", "username must not be empty"},
        {"a.b..c", "username has invalid dot placement: consecutive dots"},
        {".a", "username has invalid dot placement: leading dot"},
        {"a.", "username has invalid dot placement: trailing dot"},
        {std::string(33, 'a'), "username is too long: 33 bytes (max 32)"},
        {"ab_c", "username contains invalid character: '_'"},
        // The bad character is reported before the length.
        {std::string(40, 'a') + "-", "username contains invalid character: '-'"},
        // NUL is looked for first, even behind another bad character.
        {std::string("a_b\0", 4), "username contains invalid character: '\\0'"},
        {"a'b", "username contains invalid character: '\\''"},
        {"a\\b", "username contains invalid character: '\\\\'"},
        {"a\nb", "username contains invalid character: '\\n'"},
        {"a\x7f", "username contains invalid character: '\\u{7f}'"},
        // Outside ASCII: the first byte of the sequence, as a code point.
        {"caf\xc3\xa9", "username contains invalid character: '\xc3\x83'"},
        {"\xc2\xa0", "username contains invalid character: '\xc3\x82'"},
        {"a b", "username contains invalid character: ' '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = normalize_username(c.in);
        EXPECT_EQ(r ? *r : r.error().message(), c.out_or_message);
    }
    // Code point 0xa0 is printed as an escape, while 0xc2 and 0xc3 above are printed as
    // characters.
    EXPECT_EQ(IdentityError::invalid_character(0xa0).message(),
              "username contains invalid character: '\\u{a0}'");
    EXPECT_EQ(IdentityError::too_short(2, 3).message(), "username too short: 2 bytes (minimum 3)");
    EXPECT_EQ(IdentityError::invalid_suffix("x").message(), "invalid suffix: x");
}

TEST(PeopleStorageKeys, LengthsAndLayout) {
    // The key is a 48-byte prefix, then the compact length 5 << 2 = 0x14, then the raw name.
    const auto k = username_owner_of_key(bytes("alice"));
    ASSERT_EQ(k.size(), 48u + 1 + 5);
    EXPECT_EQ(k[48], 0x14);
    EXPECT_EQ(Bytes(k.begin() + 49, k.end()), Bytes(bytes("alice").begin(), bytes("alice").end()));
    EXPECT_NE(username_info_of_key(bytes("alice")), k);
    AccountId account;
    for (std::size_t i = 0; i < 32; ++i)
        account[i] = static_cast<std::uint8_t>(i);
    // 80 bytes = the 48-byte prefix + the 32 account bytes at the end.
    const auto c = consumers_key(account);
    ASSERT_EQ(c.size(), 80u);
    EXPECT_EQ(Bytes(c.end() - 32, c.end()), Bytes(account.begin(), account.end()));
    EXPECT_EQ(account_id_to_hex(account),
              "0x000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(PeopleOwnerDecoding, AbsentTruncatedAndLonger) {
    // An empty response means the slot is absent (nullopt, not an error); 31 bytes is truncated;
    // bytes past the first 32 are ignored.
    EXPECT_EQ(decode_username_owner({}).value(), std::nullopt);
    EXPECT_EQ(decode_username_owner(Bytes(31, 1)).error().message(),
              "invalid response: UsernameOwnerOf truncated: expected 32 bytes, got 31");
    EXPECT_EQ(decode_username_info_owner(Bytes(3, 1)).error().message(),
              "invalid response: UsernameInformation truncated: expected >= 32 bytes, got 3");
    Bytes forty(40);
    for (std::size_t i = 0; i < forty.size(); ++i)
        forty[i] = static_cast<std::uint8_t>(i);
    AccountId first;
    std::copy_n(forty.begin(), 32, first.begin());
    EXPECT_EQ(decode_username_owner(forty).value(), first);
    EXPECT_EQ(decode_username_info_owner(forty).value(), first);
}

// Record layout: 65-byte identifier key (0x04 bytes), the Option tag for full_username at offset
// 65, then the caller's already-encoded full name, lite name and credibility.
Bytes record(std::uint8_t option_tag, Bytes full, Bytes lite, Bytes credibility) {
    Bytes out(65, 0x04);
    out.push_back(option_tag);
    out.insert(out.end(), full.begin(), full.end());
    out.insert(out.end(), lite.begin(), lite.end());
    out.insert(out.end(), credibility.begin(), credibility.end());
    return out;
}

TEST(ConsumerInfoDecoding, FaultsNameTheirField) {
    // Person credibility: tag 1, a 32-byte id and an 8-byte timestamp, 41 bytes; person_short
    // loses the last timestamp byte.
    Bytes person(41, 0x07);
    person[0] = 1;
    Bytes person_short(person.begin(), person.end() - 1);
    // Names of 64 bytes or more need the two-byte compact mode; the cases show that the four-byte
    // and big modes are refused for names.
    Bytes long_name = {0x01, 0x01};  // compact 64, 2-byte mode
    long_name.insert(long_name.end(), 64, 'x');
    struct Case {
        const char* name;
        Bytes value;
        std::string message;  // empty: decodes
    };
    // For "person cut": 65 key + 1 option tag + 1 lite byte puts the credibility tag at 67, the id
    // at 68..99 and the timestamp at 100, where only 7 bytes are left.
    const std::vector<Case> cases = {
        {"empty", {}, "invalid response: empty data \u2014 storage slot absent"},
        {"short key", Bytes(64, 4),
         "invalid response: truncated: need 65 bytes at offset 0, only 64 available"},
        {"no option tag", Bytes(65, 4),
         "invalid response: truncated: missing Option tag for full_username"},
        {"bad option tag", record(2, {}, {0}, {0}),
         "invalid response: unknown Option tag 0x02 for full_username"},
        {"no lite length", record(0, {}, {}, {}),
         "invalid response: truncated: missing compact length byte for lite_username"},
        {"2-byte compact cut", record(1, {0x01}, {}, {}),
         "invalid response: truncated: 2-byte compact integer for full_username"},
        {"4-byte compact", record(0, {}, {0x02, 0, 0, 0}, {0}),
         "invalid response: unsupported compact mode 0b10 for lite_username"},
        {"big compact", record(0, {}, {0x03}, {0}),
         "invalid response: unsupported compact mode 0b11 for lite_username"},
        {"bad utf8", record(0, {}, {0x04, 0xff}, {0}),
         "invalid response: lite_username contains invalid UTF-8"},
        {"no credibility", record(0, {}, {0}, {}),
         "invalid response: truncated: missing credibility tag byte"},
        {"bad credibility", record(0, {}, {0}, {2}),
         "invalid response: unknown Credibility variant tag: 0x02"},
        {"person cut", record(0, {}, {0}, person_short),
         "invalid response: truncated: need 8 bytes at offset 100, only 7 available"},
        {"long name", record(1, long_name, {0}, person), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode_consumer_info(c.value);
        EXPECT_EQ(r ? std::string() : r.error().message(), c.message);
    }
    // 0x08 >> 2 = 2, so the lite name is "bo".
    auto r = decode_consumer_info(record(1, long_name, {0x08, 'b', 'o'}, person));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->full_username, std::string(64, 'x'));
    EXPECT_EQ(r->lite_username, "bo");
    ASSERT_TRUE(std::holds_alternative<CredibilityPerson>(r->credibility));
    // Eight 0x07 bytes give the same value in either byte order.
    EXPECT_EQ(std::get<CredibilityPerson>(r->credibility).timestamp, 0x0707070707070707ull);
}

TEST(ReadFixed, OverflowAndTruncation) {
    const Bytes data(10);
    std::size_t pos = 4;
    // pos + SIZE_MAX overflows, and this is reported before any truncation check.
    EXPECT_EQ(read_fixed(data, pos, SIZE_MAX).error().message(),
              "invalid response: byte offset overflow");
    EXPECT_EQ(read_fixed(data, pos, 7).error().message(),
              "invalid response: truncated: need 7 bytes at offset 4, only 6 available");
    // A failed read leaves pos where it was; a successful read advances it by the count.
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(read_fixed(data, pos, 6)->size(), 6u);
    EXPECT_EQ(pos, 10u);
}

}  // namespace
