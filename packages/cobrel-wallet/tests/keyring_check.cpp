// Runs inside tests/keyring/run-with-keyring.sh (a private Secret Service); wallet-entries.sh
// stores the entries and picks the phase with --gtest_filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_test/log_capture.hpp"
#include "velmora_wallet/keystore.hpp"
#include "velmora_wallet/manager.hpp"

namespace {

namespace keystore = velmora_wallet::keystore;

using velmora_test::LogCapture;

// The library's kService must equal the service the setup script stored the entries under, or
// every lookup would find nothing.
void expect_same_service() {
    const char* service = std::getenv("VELMORA_KEYRING_SERVICE");
    ASSERT_NE(service, nullptr) << "run through tests/keyring/wallet-entries.sh";
    ASSERT_EQ(keystore::kService, service);
}

TEST(RealKeyring, UnlockedEntriesAreRead) {
    expect_same_service();
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    // The default constructor uses the process-wide Secret Service store and reads both entries in
    // one lookup, which must end before the default deadline.
    velmora_wallet::WalletManager wallet;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              keystore::SecretServiceStore::kDefaultDeadline);
    EXPECT_TRUE(wallet.has_mnemonic());
    // The mnemonic entry exists but the constructor derives nothing from it, so the wallet is
    // locked while the paired session is restored.
    EXPECT_TRUE(wallet.is_locked());
    EXPECT_EQ(wallet.source().kind, velmora_wallet::WalletSource::Kind::Paired);
    EXPECT_EQ(wallet.source().address, "5FpairedAddress");
    EXPECT_EQ(wallet.source().display_name, "Test phone");
    EXPECT_TRUE(wallet.has_session_key());
    ASSERT_TRUE(wallet.identity_public_key());
    EXPECT_EQ((*wallet.identity_public_key())[0], 0xab);
    ASSERT_TRUE(wallet.p256_public_key());
    EXPECT_EQ((*wallet.p256_public_key())[0], 0x04);
    EXPECT_EQ((*wallet.p256_public_key())[64], 0xcd);
    // Exactly one line means no entry reported a failure warning.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], "velmora_wallet|Restored paired wallet: 5FpairedAddress");

    // The raw read hands back the stored text; other names are absent.
    keystore::SecretServiceStore store;
    auto mnemonic = store.read(keystore::kService, keystore::kMasterMnemonicEntry);
    ASSERT_TRUE(mnemonic);
    EXPECT_EQ(std::string(mnemonic->span().begin(), mnemonic->span().end()),
              "legal winner thank year wave sausage worth useful legal winner thank yellow");
    EXPECT_FALSE(store.read(keystore::kService, "no-such-entry"));
    // A wrong entry name and a wrong service both read as plain absence: no item matches, the
    // failure text stays empty and no warning is logged.
    EXPECT_FALSE(store.read("no.such.service", keystore::kMasterMnemonicEntry));
}

TEST(RealKeyring, LockedEntriesReadAsAbsentWithoutPrompting) {
    expect_same_service();
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    velmora_wallet::WalletManager wallet;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              keystore::SecretServiceStore::kDefaultDeadline);
    EXPECT_FALSE(wallet.has_mnemonic());
    EXPECT_EQ(wallet.source().kind, velmora_wallet::WalletSource::Kind::None);
    // Locked items are found but never unlocked, so each entry fails as "item is locked" with one
    // warning, in request order; the timing check shows no prompt held the lookup.
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0],
              "velmora_wallet::keystore|credential store entry master-mnemonic unavailable (item "
              "is locked); treated as absent");
    EXPECT_EQ(logs.lines()[1],
              "velmora_wallet::keystore|credential store entry paired-session unavailable (item "
              "is locked); treated as absent");
}

}  // namespace
