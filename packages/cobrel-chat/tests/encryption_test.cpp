/*
 * Tests the per-message AEAD layer: the context bytes bound to each message, key derivation from
 * an epoch key, a sender id and two counters, and encryption with its tag. Any change to a key
 * input, to the context or to a ciphertext byte must fail as a decryption error.
 */
#include "velmora_crypto/encryption.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"

namespace velmora_crypto::encryption {
namespace {

using velmora_test::hex;

// Fixed epoch key, so derived keys are the same on every run.
const std::array<std::uint8_t, 32> kEpochKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const Bytes kSender(32, 0xab);

// Per the expected bytes, the context is a 4-byte little-endian length of the sender id, then the
// id, then both numbers as 8-byte little-endian values. A 32-byte id gives 4 + 32 + 16 = 52 bytes.
TEST(MessageEncryption, ContextWritesTheIdLengthAsFourBytes) {
    EXPECT_EQ(hex(message_context({}, 1, 2)), "0000000001000000000000000200000000000000");
    const auto ctx = message_context(kSender, 0x0102, 0xffffffffffffffff);
    EXPECT_EQ(ctx.size(), 52u);
    EXPECT_EQ(hex(std::span(ctx).first(4)), "20000000");
    EXPECT_EQ(hex(std::span(ctx).last(16)), "0201000000000000ffffffffffffffff");
}

TEST(MessageEncryption, RoundTripsAndAnyChangedContextFails) {
    auto key = derive_message_key(kEpochKey, kSender, 5, 1);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key->span()), hex(derive_message_key(kEpochKey, kSender, 5, 1)->span()));
    EXPECT_NE(hex(key->span()), hex(derive_message_key(kEpochKey, kSender, 6, 1)->span()));
    const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    auto sealed = encrypt(key->span(), kSender, 5, 1, plain);
    ASSERT_TRUE(sealed);
    // The ciphertext is the plaintext plus a 16-byte tag.
    EXPECT_EQ(sealed->size(), plain.size() + 16);
    EXPECT_EQ(*decrypt(key->span(), kSender, 5, 1, *sealed), plain);

    // Every authentication failure gives this same nested message, whichever input differs.
    const std::string failure = "decryption failed: decryption failed: aead authentication failed";
    Bytes other_sender = kSender;
    other_sender[0] ^= 1;
    EXPECT_EQ(decrypt(key->span(), kSender, 6, 1, *sealed).error().message(), failure);
    EXPECT_EQ(decrypt(key->span(), kSender, 5, 2, *sealed).error().message(), failure);
    EXPECT_EQ(decrypt(key->span(), other_sender, 5, 1, *sealed).error().message(), failure);
    // Flipping the top bit of any byte, tag bytes included, must fail authentication.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        auto bad = *sealed;
        bad[i] ^= 0x80;
        auto r = decrypt(key->span(), kSender, 5, 1, bad);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().kind(), ChatError::Kind::DecryptionFailed);
    }
}

// An empty plaintext still seals to a 16-byte tag. Every shorter input, down to zero bytes, is
// refused with DecryptionFailed.
TEST(MessageEncryption, EmptyAndShortCiphertexts) {
    auto key = *derive_message_key(kEpochKey, {}, 0, 0);
    auto sealed = *encrypt(key.span(), {}, 0, 0, {});
    EXPECT_EQ(sealed.size(), 16u);
    EXPECT_TRUE(decrypt(key.span(), {}, 0, 0, sealed)->empty());
    for (std::size_t n = 0; n < 16; ++n) {
        auto r = decrypt(key.span(), {}, 0, 0, std::span(sealed).first(n));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ChatError::Kind::DecryptionFailed);
    }
}

}  // namespace
}  // namespace velmora_crypto::encryption
