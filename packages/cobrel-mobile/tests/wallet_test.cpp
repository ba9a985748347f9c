/*
 * Tests MobileError's text and kind, and the MobileWallet facade over an in-memory credential
 * store. A new wallet refuses every operation as locked. A loaded wallet signs payloads of up to
 * 65536 bytes with sr25519 and Ed25519, keeps its keys after a failed mnemonic load, and returns a
 * 65-byte identifier key. Once an operation throws inside the wallet's lock, the lock stays
 * poisoned: later calls still work on the same keys and log a warning.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_test/log_capture.hpp"

// Its own namespace: the test files of an executable are compiled together in batches.
namespace wallet_test {

namespace {

using velmora_mobile::MobileError;
using velmora_mobile::MobileWallet;
using velmora_wallet::keystore::InMemoryCredentialStore;

const std::string kPhraseA =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::vector<std::uint8_t> kApp = {'c', 'h', 'a', 't'};

using velmora_test::LogCapture;

// Copies the registration's account id into the 32-byte array that velmora_sr25519::verify takes;
// it is only called on loaded wallets.
std::array<std::uint8_t, 32> account_of(const MobileWallet& wallet) {
    auto registration = wallet.chat_identity_registration();
    std::array<std::uint8_t, 32> out{};
    std::copy(registration->first.begin(), registration->first.end(), out.begin());
    return out;
}

TEST(MobileError, DisplaysTheTextAlone) {
    EXPECT_EQ(MobileError::wallet("wallet is locked").message(), "wallet is locked");
    EXPECT_EQ(MobileError::crypto("candidate must be 32 bytes, got 3").message(),
              "candidate must be 32 bytes, got 3");
    EXPECT_EQ(MobileError::chain("x").message(), "x");
    // from keeps the wallet error's text and maps it to the Wallet kind; here 9 is the payload
    // length and 8 the maximum.
    auto converted = MobileError::from(velmora_wallet::WalletError::payload_too_large(9, 8));
    EXPECT_EQ(converted.kind(), MobileError::Kind::Wallet);
    EXPECT_EQ(converted.message(), "payload too large: 9 bytes (max 8)");

    // The wallet's kind survives the conversion: locked and a bad mnemonic stay apart.
    using WK = velmora_wallet::WalletError::Kind;
    EXPECT_EQ(MobileError::from(velmora_wallet::WalletError::locked()).wallet_kind(), WK::Locked);
    const auto bad = MobileError::from(
        velmora_wallet::WalletError::with_text(WK::InvalidMnemonic, "invalid word"));
    EXPECT_EQ(bad.wallet_kind(), WK::InvalidMnemonic);
    EXPECT_EQ(bad.kind(), MobileError::Kind::Wallet);
    // An error built from text alone has no wallet_kind, even when its text matches the locked
    // error, so callers must check wallet_kind rather than compare messages.
    EXPECT_FALSE(MobileError::wallet("wallet is locked").wallet_kind());
}

TEST(MobileWallet, NewWalletIsLockedForEveryOperation) {
    InMemoryCredentialStore store;
    MobileWallet wallet(store);
    const std::vector<std::uint8_t> payload(10, 1);
    // error_of turns each result into its error or nullopt, so results with different value types
    // fit in one vector.
    auto error_of = [](const auto& result) -> std::optional<MobileError> {
        if (result) return std::nullopt;
        return result.error();
    };
    std::vector<std::optional<MobileError>> errors = {
        error_of(wallet.chat_sign(payload)),
        error_of(wallet.sign_ed25519(kApp, 0, payload)),
        error_of(wallet.ed25519_public_key(kApp, 0)),
        error_of(wallet.chat_identity_registration()),
    };
    for (const auto& error : errors) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), MobileError::Kind::Wallet);
        EXPECT_EQ(error->message(), "wallet is locked");
        EXPECT_EQ(error->wallet_kind(), velmora_wallet::WalletError::Kind::Locked);
    }
}

TEST(MobileWallet, SignsUpToTheLimitAndKeepsKeysAfterABadLoad) {
    InMemoryCredentialStore store;
    MobileWallet wallet(store);
    ASSERT_TRUE(wallet.load_mnemonic(kPhraseA));
    const auto account = account_of(wallet);

    // The twelfth word is not in the word list. The load must fail and name its position, and the
    // keys already loaded stay in place, as the signatures below show.
    auto bad = wallet.load_mnemonic(
        "legal winner thank year wave sausage worth useful legal "
        "winner thank zzz");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid mnemonic: unknown word at position 12");

    // The payload limit is inclusive: 65536 bytes signs, and 65537 is refused by both signers with
    // the same message.
    const std::vector<std::uint8_t> largest(65536, 3), too_big(65537, 3);
    auto signature = wallet.chat_sign(largest);
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->size(), 64u);
    // The signature verifies against the account id, so the account id serves as the sr25519
    // public key.
    EXPECT_TRUE(velmora_sr25519::verify(account, largest,
                                        std::span<const std::uint8_t, 64>(signature->data(), 64)));
    for (auto error :
         {wallet.chat_sign(too_big).error(), wallet.sign_ed25519(kApp, 0, too_big).error()}) {
        EXPECT_EQ(error.kind(), MobileError::Kind::Wallet);
        EXPECT_EQ(error.message(), "payload too large: 65537 bytes (max 65536)");
    }

    auto registration = wallet.chat_identity_registration();
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->first.size(), 32u);
    ASSERT_EQ(registration->second.size(), 65u);
    // A leading 0x04 marks the uncompressed point form.
    EXPECT_EQ(registration->second[0], 0x04);

    auto ed = wallet.sign_ed25519(kApp, 5, largest);
    auto pub5 = wallet.ed25519_public_key(kApp, 5);
    auto pub6 = wallet.ed25519_public_key(kApp, 6);
    ASSERT_TRUE(ed && pub5 && pub6);
    ASSERT_EQ(ed->size(), 64u);
    // libsodium is initialized before crypto_sign_verify_detached, which returns 0 on success. A
    // signature made with index 5 verifies under index 5's key and not under index 6's, so the
    // index selects the key.
    velmora_secret::ensure_sodium();
    EXPECT_EQ(crypto_sign_verify_detached(ed->data(), largest.data(), largest.size(), pub5->data()),
              0);
    EXPECT_NE(crypto_sign_verify_detached(ed->data(), largest.data(), largest.size(), pub6->data()),
              0);
}

// An operation that dies inside the lock poisons it for good: every later call still works on the
// same keys, and four of the five operations warn each time.
TEST(MobileWallet, PoisonedLockIsTakenOverWithAWarning) {
    InMemoryCredentialStore store;
    MobileWallet wallet(store);
    ASSERT_TRUE(wallet.load_mnemonic(kPhraseA));
    const auto account = account_of(wallet);
    EXPECT_FALSE(wallet.is_poisoned());
    // The exception from inside with_manager reaches the caller and leaves the wallet marked
    // poisoned.
    EXPECT_THROW(wallet.with_manager(std::nullopt,
                                     [](velmora_wallet::WalletManager&) -> int {
                                         throw std::runtime_error("fault inside the lock");
                                     }),
                 std::runtime_error);
    EXPECT_TRUE(wallet.is_poisoned());

    // The expected line is the log target, a '|' and then the warning text.
    const std::string warning =
        "velmora_mobile::wallet|mutex poisoned, recovering: poisoned lock: another task failed "
        "inside";
    const std::vector<std::uint8_t> payload = {1, 2, 3};
    // Two rounds show that the warning repeats on every call rather than being logged once.
    for (int round = 0; round < 2; ++round) {
        LogCapture logs;
        EXPECT_TRUE(wallet.chat_sign(payload));
        EXPECT_TRUE(wallet.sign_ed25519(kApp, 0, payload));
        EXPECT_TRUE(wallet.ed25519_public_key(kApp, 0));
        EXPECT_TRUE(wallet.load_mnemonic(kPhraseA));
        // chat_identity_registration, called through account_of, logs no warning, which is why
        // five calls produce four warnings.
        EXPECT_EQ(account_of(wallet), account);  // chat_identity_registration: no record
        EXPECT_EQ(logs.lines(velmora_log::Level::Warn), std::vector<std::string>(4, warning));
    }
}

}  // namespace

}  // namespace wallet_test
