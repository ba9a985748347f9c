/*
 * Tests MobileVrfProvider built from a facade wallet. A locked wallet gives a Wallet-kind error.
 * Two wallets loaded with the same mnemonic give equal 32-byte member keys. A provider keeps its
 * key after its wallet loads another mnemonic, and its 96-byte signature verifies with the native
 * verifier only for the message that was signed.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "velmora_mobile/vrf.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

namespace {

using velmora_mobile::MobileError;
using velmora_mobile::MobileVrfProvider;
using velmora_mobile::MobileWallet;
using velmora_wallet::keystore::InMemoryCredentialStore;

const std::string kPhraseA =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kPhraseB =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

TEST(MobileVrfProvider, LockedWalletKeysAndSignatures) {
    InMemoryCredentialStore store;
    MobileWallet locked(store);
    auto none = MobileVrfProvider::from_wallet(locked);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), MobileError::Kind::Wallet);
    EXPECT_EQ(none.error().message(), "wallet is locked");

    InMemoryCredentialStore store_a, store_b;
    MobileWallet a(store_a), b(store_b);
    ASSERT_TRUE(a.load_mnemonic(kPhraseA));
    // b loads the same phrase as a, so the two providers must derive equal member keys.
    ASSERT_TRUE(b.load_mnemonic(kPhraseA));
    auto pa = MobileVrfProvider::from_wallet(a);
    auto pb = MobileVrfProvider::from_wallet(b);
    ASSERT_TRUE(pa && pb);
    auto key = pa->derive_member_key();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 32u);
    EXPECT_EQ(*key, *pb->derive_member_key());

    // The provider keeps its own copy: another mnemonic in the wallet changes nothing.
    ASSERT_TRUE(a.load_mnemonic(kPhraseB));
    EXPECT_EQ(*pa->derive_member_key(), *key);
    // A provider made after the reload sees the new mnemonic, so its key differs.
    EXPECT_NE(*MobileVrfProvider::from_wallet(a)->derive_member_key(), *key);

    const std::array<std::uint8_t, 3> message{1, 2, 3};
    auto signature = pa->sign(message);
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->size(), 96u);
    // The byte results are copied into the fixed-size arrays that the native verifier takes.
    velmora_vrf::MemberKey member{};
    std::copy(key->begin(), key->end(), member.begin());
    velmora_vrf::Signature sig{};
    std::copy(signature->begin(), signature->end(), sig.begin());
    EXPECT_TRUE(velmora_vrf_native::verify_signature(member, message, sig));
    // Changing only the last message byte must make the same signature fail.
    const std::array<std::uint8_t, 3> other{1, 2, 4};
    EXPECT_FALSE(velmora_vrf_native::verify_signature(member, other, sig));
}

}  // namespace
