// Structure of the derivation (what derives from what); the values themselves are checked against
// independent libraries in the reference tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_wallet/crypto.hpp"
#include "velmora_wallet/derive.hpp"

namespace {

namespace derive = velmora_wallet::derive;
namespace crypto = velmora_wallet::crypto;

// Raw bytes of the text, with no terminator, so a junction is exactly its characters.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The parse result is dereferenced unchecked, so the phrase must be a valid mnemonic.
velmora_sr25519::Keypair root_of(const std::string& phrase) {
    return derive::root_keypair_from_mnemonic(*velmora_bip39::Mnemonic::parse(phrase));
}

const std::string kPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

TEST(WalletDerive, JunctionsAreHashedAsTheyStand) {
    auto root = root_of(kPhrase);
    auto secret = root.secret_bytes();
    auto wallet = derive::hard_derive(secret.span(), bytes("wallet"));
    // The length-taking string constructor keeps the trailing NUL, giving a 7-byte junction that
    // must not derive like "wallet"; the empty junction must differ too.
    auto wallet_nul = derive::hard_derive(secret.span(), bytes(std::string("wallet\0", 7)));
    auto empty = derive::hard_derive(secret.span(), {});
    EXPECT_FALSE(std::ranges::equal(wallet.span(), wallet_nul.span()));
    EXPECT_FALSE(std::ranges::equal(wallet.span(), empty.span()));
    // hard_keypair is the key pair of hard_derive, and wallet_keypair is hard(root, "wallet").
    auto pair = derive::hard_keypair(root, bytes("wallet"));
    // hard_keypair's secret equals hard_derive's output byte for byte.
    EXPECT_TRUE(std::ranges::equal(pair.secret_bytes().span(), wallet.span()));
    EXPECT_EQ(derive::wallet_keypair(root).public_key(), pair.public_key());
    // Deterministic: a second root from the same phrase gives the same keys.
    EXPECT_EQ(derive::wallet_keypair(root_of(kPhrase)).public_key(), pair.public_key());
}

TEST(WalletDerive, ChatKeyComesFromTheWalletKey) {
    auto root = root_of(kPhrase);
    auto chat = derive::chat_keypair(root);
    // The chat key is the "chat" child of the wallet key; taking "chat" straight from the root
    // gives a different key.
    EXPECT_EQ(chat.public_key(),
              derive::hard_keypair(derive::wallet_keypair(root), bytes("chat")).public_key());
    EXPECT_NE(chat.public_key(), derive::hard_keypair(root, bytes("chat")).public_key());
}

TEST(WalletDerive, Ed25519KeysDifferByAppAndIndex) {
    auto root = root_of(kPhrase);
    auto x0 = derive::ed25519_keypair_from_root(root, bytes("x"), 0).public_key();
    auto x1 = derive::ed25519_keypair_from_root(root, bytes("x"), 1).public_key();
    // A one-byte longer app id sharing the same prefix must also give a new key.
    auto xy0 = derive::ed25519_keypair_from_root(root, bytes("xy"), 0).public_key();
    EXPECT_NE(x0, x1);
    EXPECT_NE(x0, xy0);
    // Same inputs give the same key, so derivation keeps no state between calls.
    EXPECT_EQ(x0, derive::ed25519_keypair_from_root(root, bytes("x"), 0).public_key());
    // Another mnemonic gives unrelated keys.
    auto other =
        root_of("legal winner thank year wave sausage worth useful legal winner thank yellow");
    EXPECT_NE(derive::ed25519_keypair_from_root(other, bytes("x"), 0).public_key(), x0);
    EXPECT_NE(derive::wallet_keypair(other).public_key(),
              derive::wallet_keypair(root).public_key());
}

TEST(WalletCrypto, P256PublicKeyRejectsOutOfRangeSecrets) {
    // n, the order of the P-256 group, and n - 1.
    std::array<std::uint8_t, 32> order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
                                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84,
                                          0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
    std::array<std::uint8_t, 32> zero{};
    auto at_order = crypto::p256_public_key(order);
    ASSERT_FALSE(at_order);
    EXPECT_EQ(at_order.error(), "scalar is not below the group order");
    auto at_zero = crypto::p256_public_key(zero);
    ASSERT_FALSE(at_zero);
    EXPECT_EQ(at_zero.error(), "scalar is zero");
    // After this decrement the array holds n - 1, the largest accepted scalar; a 0x04 first byte
    // marks an uncompressed 65-byte point.
    order[31] -= 1;
    auto largest = crypto::p256_public_key(order);
    ASSERT_TRUE(largest);
    EXPECT_EQ((*largest)[0], 0x04);
    // (n - 1) G = -G: the generator's x coordinate.
    auto one = zero;
    one[31] = 1;
    auto generator = crypto::p256_public_key(one);
    ASSERT_TRUE(generator);
    // Byte 0 is the prefix and bytes 1 to 32 the x coordinate, so -G matches G there; the y
    // coordinates in bytes 33 to 64 differ because negating a point flips y.
    EXPECT_TRUE(std::equal(generator->begin(), generator->begin() + 33, largest->begin()));
    EXPECT_FALSE(std::equal(generator->begin() + 33, generator->end(), largest->begin() + 33));
}

}  // namespace
