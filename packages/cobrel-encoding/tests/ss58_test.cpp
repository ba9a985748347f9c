/*
 * Tests the SS58 codec: round trips across the prefix range, refusal of prefixes above 16383, each
 * decode error with its exact message, and bytes after the checksum. Crafted payloads are
 * base58-encoded directly, and a local checksum helper lets one part be broken while the rest
 * stays valid.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_base58/base58.hpp"
#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/ss58.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using velmora_encoding::ss58::decode_ss58_address;
using velmora_encoding::ss58::encode_ss58_address;
using velmora_encoding::ss58::Ss58Error;
using velmora_encoding::ss58::Ss58Prefix;

// Bytes 0xa0 to 0xbf are all distinct, so a shifted or reordered account fails the comparison.
velmora_encoding::ss58::AccountId sample_account() {
    velmora_encoding::ss58::AccountId a;
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(0xa0 + i);
    return a;
}

// A payload with a correct checksum over its first `body` bytes, then `extra` bytes.
Bytes with_checksum(Bytes body, const Bytes& extra = {}) {
    // The checksum is the first two bytes of a 64-byte BLAKE2b hash over a fixed 7-byte context
    // followed by the body. Any extra bytes go after it and are not hashed.
    Bytes input = {'S', 'S', '5', '8', 'P', 'R', 'E'};
    input.insert(input.end(), body.begin(), body.end());
    std::array<std::uint8_t, 64> hash;
    velmora_blake2b::blake2b(hash, {}, input);
    body.push_back(hash[0]);
    body.push_back(hash[1]);
    body.insert(body.end(), extra.begin(), extra.end());
    return body;
}

TEST(Ss58, RoundTripsAccountAndPrefix) {
    const auto account = sample_account();
    // Covers both sides of the 63/64 boundary and the top prefix 16383.
    for (std::uint16_t p : {0, 1, 42, 63, 64, 65, 255, 256, 4095, 16383}) {
        const auto prefix = Ss58Prefix::from(p);
        ASSERT_TRUE(prefix.has_value()) << p;
        const std::string address = encode_ss58_address(account, *prefix);
        auto decoded = decode_ss58_address(address);
        ASSERT_TRUE(decoded.has_value()) << p << ": " << decoded.error().message();
        EXPECT_EQ(decoded->account, account) << p;
        EXPECT_EQ(decoded->prefix, p);
    }
}

TEST(Ss58, PrefixesBeyondTheFormatAreRefused) {
    EXPECT_TRUE(Ss58Prefix::from(16383).has_value());
    EXPECT_FALSE(Ss58Prefix::from(16384).has_value());
    EXPECT_FALSE(Ss58Prefix::from(65535).has_value());
    // The static_assert also shows that construction and value() work at compile time.
    static_assert(Ss58Prefix(42).value() == 42);
}

TEST(Ss58, DecodeErrorsAndTheirMessages) {
    const auto account = sample_account();
    Bytes one_byte_body = {42};
    one_byte_body.insert(one_byte_body.end(), account.begin(), account.end());

    const std::string good = encode_ss58_address(account, 42);
    // Byte 0 is the prefix, bytes 1 to 32 are the account, and bytes 33 and 34 are the checksum.
    auto tampered = velmora_base58::decode(good).value();
    tampered[33] ^= 0x01;  // first checksum byte

    struct Case {
        std::string name;
        std::string address;
        Ss58Error error;
        std::string message;
    };
    // One prefix byte, 32 account bytes and two checksum bytes make the 35-byte minimum. A first
    // byte of 0x40 asks for a two-byte prefix, so 35 bytes fail even with a valid checksum, though
    // the message still names 35. First bytes of 0x80 and above are refused, and a string over 128
    // characters is refused by its length.
    const std::vector<Case> cases = {
        {"empty", "", Ss58Error::empty(), "address is empty"},
        {"bad base58", "5Gr0", Ss58Error::invalid_base58("invalid character '0' at position 3"),
         "invalid base58: invalid character '0' at position 3"},
        {"34 bytes", velmora_base58::encode(Bytes(34, 0x01)), Ss58Error::payload_too_short(34),
         "payload too short: 34 bytes (need at least 35)"},
        {"two-byte prefix in 35 bytes", velmora_base58::encode(with_checksum(Bytes(33, 0x40))),
         Ss58Error::payload_too_short(35), "payload too short: 35 bytes (need at least 35)"},
        {"canary 0x80", velmora_base58::encode(Bytes(35, 0x80)),
         Ss58Error::invalid_canary_prefix(0x80), "invalid canary prefix byte: 0x80"},
        {"canary 0xff", velmora_base58::encode(Bytes(36, 0xff)),
         Ss58Error::invalid_canary_prefix(0xff), "invalid canary prefix byte: 0xff"},
        {"checksum", velmora_base58::encode(tampered), Ss58Error::checksum_mismatch(),
         "checksum mismatch"},
        {"checksum over other prefix", velmora_base58::encode([&] {
             // Only the prefix byte changes, from 42 to 43, so the checksum must cover the prefix
             // as well as the account.
             auto b = velmora_base58::decode(good).value();
             b[0] = 43;
             return b;
         }()),
         Ss58Error::checksum_mismatch(), "checksum mismatch"},
        {"past the length bound", std::string(129, '1'), Ss58Error::too_long(129),
         "address too long: 129 characters (at most 128)"},
        {"hostile length", std::string(160'000, 'z'), Ss58Error::too_long(160'000),
         "address too long: 160000 characters (at most 128)"},
    };
    for (const auto& c : cases) {
        auto r = decode_ss58_address(c.address);
        ASSERT_FALSE(r.has_value()) << c.name;
        // The error value and its rendered message must both match.
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST(Ss58, BytesAfterTheChecksumAreIgnored) {
    const auto account = sample_account();
    Bytes body = {42};
    body.insert(body.end(), account.begin(), account.end());
    // Two bytes past the checksum are accepted and leave the account and prefix unchanged.
    auto r = decode_ss58_address(velmora_base58::encode(with_checksum(body, {0xde, 0xad})));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->account, account);
    EXPECT_EQ(r->prefix, 42);
}

}  // namespace
