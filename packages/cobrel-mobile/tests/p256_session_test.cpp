/*
 * Tests the P-256 chat session of the mobile wallet facade, using two wallets loaded from fixed
 * mnemonics. The Pair fixture unlocks both wallets and reads each one's account id and identifier
 * key. The tests pass these across, so A's session is built from B's account and key and B's from
 * A's. They check that the two views mirror each other, that the session's secrets are gone from
 * its memory once it is destroyed, and that sealed messages round-trip and fail on tampering. They
 * also pin the order in which argument and lock errors are reported, and check that the raw ECDH
 * refuses a local scalar of zero or of the group order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "velmora_mobile/p256_session.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_mobile {
namespace {

using velmora_test::hex;
using velmora_wallet::keystore::InMemoryCredentialStore;

const std::string kPhraseA =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kPhraseB =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// Two unlocked facade wallets and each one's (account id, identifier key).
struct Pair {
    InMemoryCredentialStore store_a, store_b;
    // The wallets hold the stores declared just above, and members are initialized in declaration
    // order, so store_a and store_b must stay declared before a and b.
    MobileWallet a{store_a}, b{store_b};
    Bytes account_a, key_a, account_b, key_b;
    // Both loads must succeed before the registrations are read. Each registration's first is the
    // account id and its second is the 65-byte identifier key.
    Pair() {
        EXPECT_TRUE(a.load_mnemonic(kPhraseA));
        EXPECT_TRUE(b.load_mnemonic(kPhraseB));
        auto ra = *a.chat_identity_registration();
        auto rb = *b.chat_identity_registration();
        account_a = ra.first;
        key_a = ra.second;
        account_b = rb.first;
        key_b = rb.second;
    }
};

TEST(P256Session, BothSidesDeriveMirroredMaterial) {
    Pair p;
    // The last two arguments are optional extras. One side's third argument must equal the other
    // side's fourth for the material to mirror, as the extras case below shows.
    const auto ab = p.a.chat_p256_session(p.account_b, p.key_b, std::nullopt, std::nullopt);
    const auto ba = p.b.chat_p256_session(p.account_a, p.key_a, std::nullopt, std::nullopt);
    ASSERT_TRUE(ab) << ab.error().message();
    ASSERT_TRUE(ba) << ba.error().message();
    EXPECT_EQ(ab->local_account_id, p.account_a);
    EXPECT_EQ(ab->local_identifier_key, p.key_a);
    EXPECT_EQ(ab->peer_identifier_key, p.key_b);
    EXPECT_EQ(hex(ab->shared_secret.span()), hex(ba->shared_secret.span()));
    EXPECT_EQ(hex(ab->aes_key.span()), hex(ba->aes_key.span()));
    // The AES key differs from the raw ECDH output, so it is derived from the shared secret rather
    // than taken from it directly.
    EXPECT_NE(hex(ab->shared_secret.span()), hex(ab->aes_key.span()));
    // Each side's session_id is the other's peer_session_id, and the request channels pair up the
    // same way, so the ids differ per direction while both sides agree on them.
    EXPECT_EQ(ab->session_id, ba->peer_session_id);
    EXPECT_EQ(ab->peer_session_id, ba->session_id);
    EXPECT_NE(ab->session_id, ab->peer_session_id);
    EXPECT_EQ(ab->peer_request_channel, ba->request_channel);
    EXPECT_EQ(ba->peer_request_channel, ab->request_channel);
    EXPECT_NE(ab->request_channel, ab->response_channel);

    // The session id with no extras: keyed BLAKE2b of "session" ++ a ++ b ++ "//".
    Bytes message = {'s', 'e', 's', 's', 'i', 'o', 'n'};
    message.insert(message.end(), p.account_a.begin(), p.account_a.end());
    message.insert(message.end(), p.account_b.begin(), p.account_b.end());
    message.push_back('/');
    message.push_back('/');
    ASSERT_EQ(message.size(), 73u);
    // The 32-byte shared secret is the BLAKE2b key, and the result must equal the session id the
    // facade derived.
    const auto expected =
        blake2b256_keyed(std::span<const std::uint8_t, 32>(ab->shared_secret.data(), 32), message);
    EXPECT_EQ(hex(ab->session_id), hex(expected));

    // Matching extras agree; an extra on one side only does not.
    const Bytes x = {'d', 'e', 'v'};
    // A puts "dev" in its third slot and B puts it in its fourth, so A's own id matches what B
    // expects as its peer's id.
    const auto ab_x = *p.a.chat_p256_session(p.account_b, p.key_b, x, std::nullopt);
    const auto ba_x = *p.b.chat_p256_session(p.account_a, p.key_a, std::nullopt, x);
    EXPECT_EQ(ab_x.session_id, ba_x.peer_session_id);
    EXPECT_EQ(ab_x.peer_request_channel, ba_x.request_channel);
    // B with no extra computes A's id over an empty extra, and that differs from the id A built
    // with "dev".
    const auto ba_none = *p.b.chat_p256_session(p.account_a, p.key_a, std::nullopt, std::nullopt);
    EXPECT_NE(ab_x.session_id, ba_none.peer_session_id);
    // An absent extra and an empty one give the same bytes.
    EXPECT_EQ(p.a.chat_p256_session(p.account_b, p.key_b, Bytes{}, Bytes{})->session_id,
              ab->session_id);
}

// The shared secret and the AES key live inside the session object and are wiped when it is
// dropped: no copy of either stays behind in memory the session owned.
TEST(P256Session, SecretsAreWipedWhenTheSessionIsDropped) {
    Pair p;
    // The session is built with placement new into a stack buffer, so that after its destructor
    // runs, the bytes it occupied can still be searched for the secrets; alignas gives the buffer
    // the object's alignment.
    alignas(MobileChatP256Session) std::array<std::uint8_t, sizeof(MobileChatP256Session)> room{};
    auto* session = new (room.data()) MobileChatP256Session(
        *p.a.chat_p256_session(p.account_b, p.key_b, std::nullopt, std::nullopt));
    const Bytes shared(session->shared_secret.span().begin(), session->shared_secret.span().end());
    const Bytes key(session->aes_key.span().begin(), session->aes_key.span().end());
    // holds searches the whole buffer for the byte sequence, so it finds a secret wherever in the
    // object it is stored.
    auto holds = [&](const Bytes& secret) {
        return std::search(room.begin(), room.end(), secret.begin(), secret.end()) != room.end();
    };
    // If the secrets lived outside the object, they would not appear in the buffer and the wipe
    // checks below would pass without testing anything; this assertion rules that out.
    ASSERT_TRUE(holds(shared) && holds(key)) << "the secrets are kept outside the session";
    // The destructor is called explicitly and the buffer is not released, so its contents
    // afterwards show exactly what the destructor left behind.
    session->~MobileChatP256Session();
    EXPECT_FALSE(holds(shared));
    EXPECT_FALSE(holds(key));
}

TEST(P256Session, MessagesCrossBetweenTheTwoWallets) {
    Pair p;
    const Bytes plain = {'p', 'a', 'y', ' ', '5'};
    const auto sealed = p.a.chat_p256_encrypt(p.key_b, plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    // Sealing adds 28 bytes: a 12-byte nonce and a 16-byte tag, as the short-message error below
    // states. For example, the 5-byte "pay 5" seals to 33 bytes.
    EXPECT_EQ(sealed->size(), plain.size() + 28);
    EXPECT_EQ(*p.b.chat_p256_decrypt(p.key_a, *sealed), plain);
    EXPECT_NE(*sealed, *p.a.chat_p256_encrypt(p.key_b, plain));  // fresh nonce
    // An empty plaintext still seals to the 28-byte overhead and opens to an empty result.
    const auto empty = *p.a.chat_p256_encrypt(p.key_b, {});
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(p.b.chat_p256_decrypt(p.key_a, empty)->empty());
    // Flipping one bit at every position, across nonce, ciphertext and tag, must fail with the
    // same message each time, so no byte escapes authentication.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        auto bad = *sealed;
        bad[i] ^= 0x04;
        auto r = p.b.chat_p256_decrypt(p.key_a, bad);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().message(), "AES-GCM decryption failed");
    }
    // 27 bytes is one short of the 28-byte minimum and is refused by length. 28 zero bytes pass
    // the length check and fail authentication instead.
    auto short_message = p.b.chat_p256_decrypt(p.key_a, Bytes(27, 0));
    EXPECT_EQ(short_message.error().message(),
              "ciphertext too short: 27 bytes (need at least 12B nonce + 16B tag)");
    EXPECT_EQ(p.b.chat_p256_decrypt(p.key_a, Bytes(28, 0)).error().message(),
              "AES-GCM decryption failed");
}

// Each case combines several faults, so the error reported shows which check runs first.
TEST(P256Session, ArgumentChecksComeInEachOperationsOwnOrder) {
    Pair p;
    InMemoryCredentialStore empty_store;
    const MobileWallet locked(empty_store);
    // A 33-byte key starting with 0x02 has the compressed length and is refused by the 65-byte
    // check before any point check runs.
    Bytes compressed(33, 0x02);
    Bytes off_curve = p.key_b;
    // Flipping the low bit of the key's last byte keeps its length and prefix; the test expects it
    // to be rejected as an invalid point.
    off_curve[64] ^= 0x01;
    Bytes wrong_prefix = p.key_b;
    // The key keeps its 65-byte length but loses its 0x04 prefix, so only the point check can
    // refuse it.
    wrong_prefix[0] = 0x06;
    const std::string k65 = "peer_identifier_key must be 65 bytes (uncompressed P-256), got 33";
    const std::string kPoint = "peer_identifier_key is not a valid uncompressed P-256 public key";
    struct Case {
        const char* name;
        std::expected<MobileChatP256Session, MobileError> session;
        MobileError::Kind kind;
        std::string message;
    };
    // 31 bytes fails the 32-byte account check, which is the first check the session makes.
    const Bytes short_account(31, 1);
    const Case cases[] = {
        // The session checks the account, then the key, then reads the wallet.
        {"short account, locked wallet, bad key",
         locked.chat_p256_session(short_account, compressed, std::nullopt, std::nullopt),
         MobileError::Kind::Crypto, "peer_account_id must be 32 bytes"},
        {"compressed key, locked wallet",
         locked.chat_p256_session(p.account_b, compressed, std::nullopt, std::nullopt),
         MobileError::Kind::Crypto, k65},
        {"off-curve key", p.a.chat_p256_session(p.account_b, off_curve, std::nullopt, std::nullopt),
         MobileError::Kind::Crypto, kPoint},
        {"wrong prefix",
         p.a.chat_p256_session(p.account_b, wrong_prefix, std::nullopt, std::nullopt),
         MobileError::Kind::Crypto, kPoint},
        {"locked wallet, good arguments",
         locked.chat_p256_session(p.account_b, p.key_b, std::nullopt, std::nullopt),
         MobileError::Kind::Wallet, "wallet is locked"},
    };
    // Every case must fail with both the expected kind and the exact text: key and account errors
    // are Crypto, and the lock error is Wallet.
    for (const auto& c : cases) {
        ASSERT_FALSE(c.session) << c.name;
        EXPECT_EQ(c.session.error().kind(), c.kind) << c.name;
        EXPECT_EQ(c.session.error().message(), c.message) << c.name;
    }
    // Encryption and decryption read the wallet first, then the key; decryption checks the
    // message length last.
    EXPECT_EQ(locked.chat_p256_encrypt(compressed, {}).error().message(), "wallet is locked");
    EXPECT_EQ(locked.chat_p256_decrypt(compressed, {}).error().message(), "wallet is locked");
    // The unlocked wallet gets past the lock check and stops at the key's length.
    EXPECT_EQ(p.a.chat_p256_encrypt(compressed, {}).error().message(), k65);
    // The point check fails before the empty message's length is ever looked at.
    EXPECT_EQ(p.a.chat_p256_decrypt(off_curve, {}).error().message(), kPoint);
}

// The raw ECDH must reject the scalar 0 and the order n itself, and must accept n - 1.
TEST(P256Session, LocalSecretOutOfRangeIsRefused) {
    const std::array<std::uint8_t, 32> zero{};
    std::array<std::uint8_t, 32> order_n;
    // The order is written as 32 big-endian bytes and copied into the fixed array.
    const auto n =
        velmora_test::unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    std::copy(n.begin(), n.end(), order_n.begin());
    Pair p;
    auto peer = *parse_p256_public(p.key_b);
    EXPECT_EQ(p256_ecdh_raw(zero, peer).error(), "local P-256 secret is invalid");
    EXPECT_EQ(p256_ecdh_raw(order_n, peer).error(), "local P-256 secret is invalid");
    // The last byte is 0x51, so subtracting 1 needs no borrow and yields exactly n - 1.
    order_n[31] -= 1;  // n - 1 is a valid secret
    EXPECT_TRUE(p256_ecdh_raw(order_n, peer));
}

}  // namespace
}  // namespace velmora_mobile
