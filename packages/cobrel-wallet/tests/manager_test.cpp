/*
 * Tests WalletManager over an InMemoryCredentialStore. Each test builds a manager on a fresh
 * store, may load a mnemonic, and checks key operations, error texts, store contents and log
 * lines. key_operations() reduces seven manager calls to their WalletError, so one loop can check
 * the lock rule for all of them. The tests expect four things: payload size is rejected before the
 * lock is checked, a failed load leaves earlier keys in place, lock() drops secret keys and the
 * session key but keeps what was read from the store, and every error kind has fixed display text.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_test/log_capture.hpp"
#include "velmora_wallet/manager.hpp"

namespace {

using velmora_wallet::WalletError;
using velmora_wallet::WalletManager;
using velmora_wallet::keystore::InMemoryCredentialStore;
namespace keystore = velmora_wallet::keystore;

// Two valid phrases whose keys must differ: A is the baseline, and B shows that a later load
// replaces every key.
const std::string kPhraseA =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kPhraseB =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

// A paired-session record in the store's JSON form: identity_pubkey is 64 hex characters, and
// p256_pubkey is "04" plus 128 hex characters. The tests expect address and display_name to be
// restored from it.
const std::string kPaired = R"({"address":"5Grw","session_key":"00112233445566778899aabbccddeeff",
  "identity_pubkey":")" + std::string(64, 'a') +
                            R"(","p256_pubkey":"04)" + std::string(128, 'b') +
                            R"(","display_name":"Phone"})";

// Collects log records while alive.
using velmora_test::LogCapture;

// Every key operation of the manager, reduced to its error (or none on success).
using Operation = std::function<std::optional<WalletError>(WalletManager&)>;
// Collapses any std::expected result to its error, so operations with different value types share
// the one Operation signature.
template <typename T>
std::optional<WalletError> error_of(const std::expected<T, WalletError>& r) {
    if (r) return std::nullopt;
    return r.error();
}
const std::vector<std::pair<std::string, Operation>>& key_operations() {
    // Static locals, so the capture-less lambdas below can use them; 32 bytes is far under the
    // payload limit.
    static const std::vector<std::uint8_t> payload(32, 1);
    static const std::vector<std::uint8_t> app = {'a', 'p', 'p'};
    // Built on the first call, then returned by reference on every later call.
    static const std::vector<std::pair<std::string, Operation>> ops = {
        {"statement_store_keypair",
         [](WalletManager& w) { return error_of(w.statement_store_keypair()); }},
        {"chat_sign", [](WalletManager& w) { return error_of(w.chat_sign(payload)); }},
        {"sign_ed25519",
         [](WalletManager& w) { return error_of(w.sign_ed25519(app, 3, payload)); }},
        {"ed25519_public_key",
         [](WalletManager& w) { return error_of(w.ed25519_public_key(app, 3)); }},
        {"chat_material", [](WalletManager& w) { return error_of(w.chat_material()); }},
        {"chat_identity_registration",
         [](WalletManager& w) { return error_of(w.chat_identity_registration()); }},
        {"bandersnatch_entropy",
         [](WalletManager& w) { return error_of(w.bandersnatch_entropy()); }},
    };
    return ops;
}

TEST(WalletManager, EveryKeyOperationNeedsAnUnlockedWallet) {
    InMemoryCredentialStore store;
    WalletManager wallet(store);
    EXPECT_TRUE(wallet.is_locked());
    // No key operation has run yet, so no activity time exists.
    EXPECT_FALSE(wallet.last_activity());
    // Locked after creation, unlocked after a load, locked again after lock().
    for (int phase = 0; phase < 3; ++phase) {
        if (phase == 1) {
            ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
        }
        // Phase 2 locks after a successful load, so it shows that lock() gives the same Locked
        // error as a fresh manager for every operation.
        if (phase == 2) wallet.lock();
        for (const auto& [name, op] : key_operations()) {
            auto error = op(wallet);
            if (phase == 1) {
                // gtest streams the message only on failure, when error holds a value, so the
                // dereference is reached only then.
                EXPECT_FALSE(error) << name << ": " << error->message();
            } else {
                ASSERT_TRUE(error) << name;
                EXPECT_EQ(error->message(), "wallet is locked") << name;
                EXPECT_EQ(error->kind(), WalletError::Kind::Locked);
            }
            // Every key operation records activity, failed or not.
            EXPECT_TRUE(wallet.last_activity()) << name;
        }
    }
    // The default timeout is 900 s, which is 15 minutes.
    EXPECT_EQ(wallet.lock_timeout(), std::chrono::seconds(900));
}

TEST(WalletManager, PayloadSizeIsCheckedBeforeTheLock) {
    InMemoryCredentialStore store;
    WalletManager wallet(store);
    // 65536 bytes is the largest payload accepted; one byte more must fail.
    const std::vector<std::uint8_t> too_big(65537, 0x5a), largest(65536, 0x5a);
    const std::vector<std::uint8_t> app = {'x'};
    // Phase 0 runs locked and phase 1 unlocked. The size error is identical in both, so size is
    // checked before the lock.
    for (int phase = 0; phase < 2; ++phase) {
        auto sr = wallet.chat_sign(too_big);
        auto ed = wallet.sign_ed25519(app, 0, too_big);
        ASSERT_FALSE(sr);
        ASSERT_FALSE(ed);
        EXPECT_EQ(sr.error().message(), "payload too large: 65537 bytes (max 65536)");
        EXPECT_EQ(ed.error().message(), "payload too large: 65537 bytes (max 65536)");
        if (phase == 0) {
            // At exactly the maximum size, the payload passes the size check and fails on the lock
            // instead.
            EXPECT_EQ(wallet.chat_sign(largest).error().message(), "wallet is locked");
            ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
        }
    }
    auto signature = wallet.chat_sign(largest);
    ASSERT_TRUE(signature);
    auto account = wallet.statement_store_keypair()->public_key();
    // chat_sign signs with the sr25519 key whose public half is the statement-store account.
    EXPECT_TRUE(velmora_sr25519::verify(account, largest, *signature));
    auto ed_signature = wallet.sign_ed25519(app, 0, largest);
    ASSERT_TRUE(ed_signature);
    auto ed_public = wallet.ed25519_public_key(app, 0);
    auto other_index = wallet.ed25519_public_key(app, 1);
    // Called before libsodium's verification below.
    velmora_secret::ensure_sodium();
    EXPECT_EQ(crypto_sign_verify_detached(ed_signature->data(), largest.data(), largest.size(),
                                          ed_public->data()),
              0);
    // The index-1 key must reject the signature, which shows the index takes part in derivation.
    EXPECT_NE(crypto_sign_verify_detached(ed_signature->data(), largest.data(), largest.size(),
                                          other_index->data()),
              0);
}

TEST(WalletManager, FailedLoadKeepsThePreviousKeys) {
    InMemoryCredentialStore store;
    WalletManager wallet(store);
    ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
    const auto account_a = wallet.statement_store_keypair()->public_key();
    const auto eth_a = wallet.ethereum_key()->public_key();
    struct Case {
        std::string phrase;
        std::string message;
    };
    // A misspelt last word, eleven words, and twelve real words with a bad checksum: each gives
    // its own InvalidMnemonic text.
    const std::vector<Case> bad = {
        {"legal winner thank year wave sausage worth useful legal winner thank yelow",
         "invalid mnemonic: unknown word at position 12"},
        {"legal winner thank year wave sausage worth useful legal winner thank",
         "invalid mnemonic: invalid word count: 11 (must be 12, 15, 18, 21 or 24)"},
        {"legal winner thank year wave sausage worth useful legal winner thank year",
         "invalid mnemonic: invalid checksum"},
    };
    for (const auto& c : bad) {
        auto result = wallet.load_from_mnemonic(c.phrase);
        ASSERT_FALSE(result) << c.phrase;
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(result.error().kind(), WalletError::Kind::InvalidMnemonic);
        // Every failed load must leave A's keys untouched.
        EXPECT_EQ(wallet.statement_store_keypair()->public_key(), account_a);
        EXPECT_EQ(wallet.ethereum_key()->public_key(), eth_a);
    }
    // A second valid load replaces everything; loading A again after a lock restores A's keys.
    ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseB));
    EXPECT_NE(wallet.statement_store_keypair()->public_key(), account_a);
    EXPECT_NE(wallet.ethereum_key()->public_key(), eth_a);
    // After lock() the Ethereum and Bitcoin keys are gone.
    wallet.lock();
    EXPECT_FALSE(wallet.ethereum_key());
    EXPECT_FALSE(wallet.bitcoin_key());
    // Derivation is deterministic, so reloading A gives back A's account.
    ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
    EXPECT_EQ(wallet.statement_store_keypair()->public_key(), account_a);
}

TEST(WalletManager, ChatIdentityIsTheAccountAndAnUncompressedPoint) {
    InMemoryCredentialStore store;
    WalletManager wallet(store);
    ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
    auto registration = wallet.chat_identity_registration();
    auto material = wallet.chat_material();
    ASSERT_TRUE(registration && material);
    EXPECT_EQ(registration->first, wallet.statement_store_keypair()->public_key());
    // A first byte of 0x04 marks an uncompressed point.
    EXPECT_EQ(registration->second[0], 0x04);
    // Registration and chat material must agree on both the account and the P-256 key.
    EXPECT_EQ(registration->first, material->account_id);
    EXPECT_EQ(registration->second, material->p256_public);
}

TEST(WalletManager, CreationReadsTheStoreAndLockKeepsWhatItRead) {
    {
        LogCapture logs;
        InMemoryCredentialStore empty;
        WalletManager wallet(empty);
        EXPECT_FALSE(wallet.has_mnemonic());
        EXPECT_EQ(wallet.source().kind, velmora_wallet::WalletSource::Kind::None);
        EXPECT_FALSE(wallet.has_session_key());
        // An empty store logs nothing when the manager is created.
        EXPECT_TRUE(logs.lines().empty());
        ASSERT_TRUE(wallet.load_from_mnemonic(kPhraseA));
        EXPECT_TRUE(wallet.has_mnemonic());
    }
    LogCapture logs;
    InMemoryCredentialStore store;
    store.put(keystore::kService, keystore::kMasterMnemonicEntry, kPhraseB);
    store.put(keystore::kService, keystore::kPairedSessionEntry, kPaired);
    // Entries of another service are not ours.
    InMemoryCredentialStore foreign;
    // The same entry name under another service must not be found.
    foreign.put("other.service", keystore::kMasterMnemonicEntry, kPhraseB);
    EXPECT_FALSE(WalletManager(foreign).has_mnemonic());
    // Drops the foreign manager's log lines, so that only the next creation's lines are counted.
    logs.clear();

    WalletManager wallet(store);
    EXPECT_TRUE(wallet.has_mnemonic());
    EXPECT_TRUE(wallet.is_locked());  // the stored mnemonic is never read into keys
    EXPECT_EQ(wallet.source().kind, velmora_wallet::WalletSource::Kind::Paired);
    EXPECT_EQ(wallet.source().address, "5Grw");
    EXPECT_EQ(wallet.source().display_name, "Phone");
    EXPECT_TRUE(wallet.has_session_key());
    // Exactly one line, in the form "module|message".
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines(velmora_log::Level::Info),
              std::vector<std::string>{"velmora_wallet|Restored paired wallet: 5Grw"});

    // lock() clears the session key and the activity time, but keeps the stored mnemonic, the
    // source and the public identity keys.
    wallet.lock();
    const auto info = logs.lines(velmora_log::Level::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.back(), "velmora_wallet|Wallet locked");
    EXPECT_FALSE(wallet.has_session_key());
    EXPECT_TRUE(wallet.has_mnemonic());
    EXPECT_EQ(wallet.source().address, "5Grw");
    EXPECT_TRUE(wallet.identity_public_key());
    EXPECT_TRUE(wallet.p256_public_key());
    EXPECT_FALSE(wallet.last_activity());
}

TEST(WalletError, DisplayTexts) {
    using K = WalletError::Kind;
    const std::vector<std::pair<WalletError, std::string>> cases = {
        {WalletError::locked(), "wallet is locked"},
        {WalletError::payload_too_large(70000, 65536),
         "payload too large: 70000 bytes (max 65536)"},
        {WalletError::app_id_too_long(300, 256), "app_id too long: 300 bytes (max 256)"},
        {WalletError::with_text(K::InvalidMnemonic, "r"), "invalid mnemonic: r"},
        {WalletError::with_text(K::MnemonicGeneration, "r"), "mnemonic generation failed: r"},
        {WalletError::with_text(K::Keystore, "r"), "keystore error: r"},
        {WalletError::with_text(K::EthSigning, "r"), "ETH signing failed: r"},
        {WalletError::with_text(K::BtcSigning, "r"), "BTC signing failed: r"},
        {WalletError::with_text(K::SubstrateEcdsaSigning, "r"),
         "Substrate ECDSA signing failed: r"},
        {WalletError::with_text(K::P256Derivation, "r"), "P-256 derivation failed: r"},
    };
    // Each kind has a fixed prefix followed by ": " and the given text.
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.message(), text);
}

}  // namespace
