#include <gtest/gtest.h>

#include <set>

#include "seal_recorder.hpp"
#include "v3_support.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/sealed.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::sealed;
using test::Bytes;
using test::Key32;
using velmora_test::hex;

struct Recipient {
    Key32 secret;
    Key32 public_key;
};

Recipient recipient(std::string_view name) {
    const auto s = test::seed32(std::string("sealed/") + std::string(name));
    return {s, test::x25519_pub(s)};
}

std::string message_of(const ChatError& e) {
    return e.message();
}

TEST(SealedBox, EveryRecipientOpensItsOwnWrap) {
    test::SeededRandom random(1);
    const auto a = recipient("a"), b = recipient("b"), c = recipient("c");
    const std::vector<Key32> keys{a.public_key, b.public_key, c.public_key};
    const Bytes plaintext = test::text_bytes("sender key payload");
    auto box = seal_for_recipients(plaintext, keys, random);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->ciphertext.size(), plaintext.size() + 28);
    ASSERT_EQ(box->wraps.size(), 3u);
    std::set<Key32> ephemerals;
    for (const auto& w : box->wraps) {
        EXPECT_EQ(w.wrapped_key.size(), 48u);
        ephemerals.insert(w.ephemeral_public_key);
    }
    EXPECT_EQ(ephemerals.size(), 3u);
    for (const auto& r : {a, b, c}) {
        auto opened = unseal_as_recipient(*box, r.secret, r.public_key);
        ASSERT_TRUE(opened) << message_of(opened.error());
        EXPECT_EQ(*opened, plaintext);
    }
    // Wraps follow the recipients' order: b's wrap alone opens for b.
    SealedMessage only_b{box->ciphertext, {box->wraps[1]}};
    EXPECT_TRUE(unseal_as_recipient(only_b, b.secret, b.public_key));
    EXPECT_FALSE(unseal_as_recipient(only_b, a.secret, a.public_key));

    // Draw order: content key, nonce, then one ephemeral per recipient.
    EXPECT_EQ(random.draws(), 5);
}

TEST(SealedBox, EmptyPlaintextAndNoRecipients) {
    const auto a = recipient("a");
    auto box = seal_for_recipients({}, std::vector<Key32>{a.public_key});
    ASSERT_TRUE(box);
    EXPECT_EQ(box->ciphertext.size(), 28u);
    auto opened = unseal_as_recipient(*box, a.secret, a.public_key);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());

    auto nobody = seal_for_recipients(test::text_bytes("x"), {});
    ASSERT_TRUE(nobody);
    EXPECT_TRUE(nobody->wraps.empty());
    EXPECT_EQ(message_of(unseal_as_recipient(*nobody, a.secret, a.public_key).error()),
              "decryption failed: no matching recipient wrap found");
}

TEST(SealedBox, TwoSealsNeverShareKeysNoncesOrEphemerals) {
    test::SealRecorder seals;
    const auto a = recipient("a");
    const std::vector<Key32> keys{a.public_key, a.public_key};
    auto x = seal_for_recipients(test::text_bytes("same"), keys);
    auto y = seal_for_recipients(test::text_bytes("same"), keys);
    ASSERT_TRUE(x && y);
    EXPECT_NE(hex(x->ciphertext), hex(y->ciphertext));
    EXPECT_NE(hex(std::span(x->ciphertext).first(12)), hex(std::span(y->ciphertext).first(12)));
    std::set<Key32> ephemerals;
    for (const auto* m : {&*x, &*y})
        for (const auto& w : m->wraps)
            ephemerals.insert(w.ephemeral_public_key);
    EXPECT_EQ(ephemerals.size(), 4u);  // even for the same recipient twice
    EXPECT_EQ(seals.seals(), 6u);
    EXPECT_TRUE(seals.reuses().empty());

    // A stuck random source repeats the content key, nonce and ephemeral: the recorder sees it.
    test::StuckRandom stuck;
    test::SealRecorder stuck_seals;
    ASSERT_TRUE(seal_for_recipients(test::text_bytes("one"), keys, stuck));
    ASSERT_TRUE(seal_for_recipients(test::text_bytes("two"), keys, stuck));
    EXPECT_EQ(stuck_seals.reuses().size(), 1u);  // the body; the wraps seal the same key
}

TEST(SealedBox, TrialDecryptionSkipsForeignWrapsButReportsABrokenBody) {
    const auto a = recipient("a"), b = recipient("b"), outsider = recipient("outsider");
    auto box = seal_for_recipients(test::text_bytes("hello"),
                                   std::vector<Key32>{a.public_key, b.public_key});
    ASSERT_TRUE(box);

    // A damaged and a foreign wrap before b's own still open.
    auto damaged = *box;
    damaged.wraps[0].wrapped_key[3] ^= 1;
    EXPECT_TRUE(unseal_as_recipient(damaged, b.secret, b.public_key));
    auto short_wrap = *box;
    short_wrap.wraps[0].wrapped_key.resize(5);
    EXPECT_TRUE(unseal_as_recipient(short_wrap, b.secret, b.public_key));

    const std::string none = "decryption failed: no matching recipient wrap found";
    EXPECT_EQ(message_of(unseal_as_recipient(*box, outsider.secret, outsider.public_key).error()),
              none);
    // The right secret with another public key: the nonce differs, nothing opens.
    EXPECT_EQ(message_of(unseal_as_recipient(*box, a.secret, b.public_key).error()), none);

    // Every byte of the body after the nonce: a decrypt failure, though b's wrap follows.
    for (std::size_t i = 12; i < box->ciphertext.size(); ++i) {
        auto flipped = *box;
        flipped.ciphertext[i] ^= 0x80;
        auto r = unseal_as_recipient(flipped, a.secret, a.public_key);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ChatError::Kind::DecryptionFailed);
        EXPECT_EQ(message_of(r.error()),
                  std::string("decryption failed: ChaCha20-Poly1305 decrypt: ") +
                      primitives::kAeadOpenFailed);
    }
    auto cut = *box;
    cut.ciphertext.resize(11);
    EXPECT_EQ(message_of(unseal_as_recipient(cut, a.secret, a.public_key).error()),
              "decryption failed: ciphertext too short to contain nonce");
}

TEST(SealedBox, WrapNonceIsTheHashPrefixOfBothKeys) {
    const auto a = recipient("a"), b = recipient("b");
    Bytes both(a.public_key.begin(), a.public_key.end());
    both.insert(both.end(), b.public_key.begin(), b.public_key.end());
    const auto digest = primitives::sha256(both);
    EXPECT_EQ(hex(derive_wrap_nonce(a.public_key, b.public_key)), hex(std::span(digest).first(12)));
}

TEST(SealedBox, LowOrderRecipientKeysAreNotRefused) {
    // X25519 with a small-order u gives the all-zero secret; the box refuses nothing, so the
    // wrap key is public. Pinned: sealing succeeds and the recipient-less check is the caller's.
    const std::vector<Key32> low{Key32{}, Key32{1}};
    auto box = seal_for_recipients(test::text_bytes("x"), low);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->wraps.size(), 2u);
}

}  // namespace
}  // namespace velmora_crypto
