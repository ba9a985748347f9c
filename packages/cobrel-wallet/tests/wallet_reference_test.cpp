// Every wallet key of several mnemonics against keys computed by independent libraries
// (@scure/bip39, @scure/sr25519, @noble/hashes, @noble/curves, @scure/bip32), and signatures
// cross-verified both ways.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_wallet/derive.hpp"
#include "velmora_wallet/manager.hpp"

namespace {

using velmora_test::hex;
using velmora_test::unhex;
using velmora_wallet::WalletManager;
namespace derive = velmora_wallet::derive;

// Three fixed phrases plus eight generated from a fixed-seed mt19937, so every run checks the same
// phrases.
std::vector<std::string> test_phrases() {
    std::vector<std::string> phrases = {
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "about",
        "legal winner thank year wave sausage worth useful legal winner thank yellow",
        "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
        "zoo vote",
    };
    std::mt19937 rng(1105);
    // Entropy of 16, 20, 24, 28 and 32 bytes yields 12, 15, 18, 21 and 24 words, covering each
    // mnemonic length.
    for (std::size_t size : {16u, 16u, 16u, 20u, 24u, 28u, 32u, 32u}) {
        std::vector<std::uint8_t> entropy(size);
        for (auto& b : entropy)
            b = static_cast<std::uint8_t>(rng());
        // Entropy of these sizes is expected to give a mnemonic, so the result is dereferenced
        // without a check.
        phrases.emplace_back(velmora_bip39::Mnemonic::from_entropy(entropy)->phrase());
    }
    return phrases;
}

// App id and index that select one ed25519 key.
struct EdCase {
    std::vector<std::uint8_t> app;
    std::uint32_t index;
};

std::vector<EdCase> ed_cases() {
    std::vector<std::uint8_t> long_app(300);
    for (std::size_t i = 0; i < long_app.size(); ++i)
        long_app[i] = static_cast<std::uint8_t>(i);
    // Covers an empty app, one- and two-byte apps, a second index for the same app, a 300-byte app
    // with the largest 32-bit index, and a four-byte app.
    return {{{}, 0},
            {{'x'}, 0},
            {{'x', 'y'}, 0},
            {{'x'}, 1},
            {long_app, 0xffffffffu},
            {{'c', 'h', 'a', 't'}, 7}};
}

TEST(WalletReference, KeysOfEveryKindMatch) {
    const auto phrases = test_phrases();
    const auto cases = ed_cases();
    // Sends every phrase and every ed25519 case in one oracle request. The answers come back in
    // the same order, so index i and k line up below.
    nlohmann::json in = {{"phrases", phrases}, {"ed25519", nlohmann::json::array()}};
    for (const auto& c : cases)
        in["ed25519"].push_back({{"app", hex(c.app)}, {"index", c.index}});
    auto out = velmora_test::oracle("wallet_keys", in);

    // One store serves the fresh manager built for each phrase.
    velmora_wallet::keystore::InMemoryCredentialStore store;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        // Adds the phrase to any failure message in this iteration.
        SCOPED_TRACE(phrases[i]);
        const auto& want = out["keys"][i];
        auto mnemonic = velmora_bip39::Mnemonic::parse(phrases[i]);
        ASSERT_TRUE(mnemonic);
        auto root = derive::root_keypair_from_mnemonic(*mnemonic);
        EXPECT_EQ(hex(root.secret_bytes().span()), want["root_secret"]);
        EXPECT_EQ(hex(root.public_key()), want["root_public"]);
        // Checks the derive functions directly, apart from the manager.
        EXPECT_EQ(hex(derive::chat_keypair(root).public_key()), want["chat_public"]);

        WalletManager wallet(store);
        ASSERT_TRUE(wallet.load_from_mnemonic(phrases[i]));
        auto account = wallet.statement_store_keypair();
        ASSERT_TRUE(account);
        EXPECT_EQ(hex(account->secret_bytes().span()), want["wallet_secret"]);
        EXPECT_EQ(hex(account->public_key()), want["wallet_public"]);
        // The manager's account and derive::wallet_keypair must give the same public key.
        EXPECT_EQ(hex(derive::wallet_keypair(root).public_key()), want["wallet_public"]);

        auto material = wallet.chat_material();
        ASSERT_TRUE(material) << material.error().message();
        EXPECT_EQ(hex(material->account_id), want["wallet_public"]);
        EXPECT_EQ(hex(material->p256_secret.span()), want["p256_secret"]);
        EXPECT_EQ(hex(material->p256_public), want["p256_public"]);

        auto entropy = wallet.bandersnatch_entropy();
        ASSERT_TRUE(entropy);
        EXPECT_EQ(hex(entropy->span()), want["entropy"]);

        ASSERT_TRUE(wallet.ethereum_key() && wallet.bitcoin_key());
        EXPECT_EQ(hex(wallet.ethereum_key()->private_key().span()), want["eth_key"]);
        EXPECT_EQ(hex(wallet.ethereum_key()->public_key()), want["eth_public"]);
        EXPECT_EQ(hex(wallet.bitcoin_key()->private_key().span()), want["btc_key"]);
        EXPECT_EQ(hex(wallet.bitcoin_key()->public_key()), want["btc_public"]);

        // Case k was pushed k-th, so it matches want["ed25519"][k].
        for (std::size_t k = 0; k < cases.size(); ++k) {
            auto pub = wallet.ed25519_public_key(cases[k].app, cases[k].index);
            ASSERT_TRUE(pub);
            EXPECT_EQ(hex(*pub), want["ed25519"][k]) << "ed25519 case " << k;
        }
    }
}

TEST(WalletReference, SignaturesVerifyBothWays) {
    const auto phrases = test_phrases();
    const auto cases = ed_cases();
    velmora_wallet::keystore::InMemoryCredentialStore store;
    struct Signed {
        std::vector<std::uint8_t> message;
        velmora_sr25519::Signature sr;
        std::array<std::uint8_t, 64> ed;
        std::array<std::uint8_t, 32> account;
    };
    std::vector<Signed> signed_cases;
    nlohmann::json in = {{"verify", nlohmann::json::array()}};
    // The first four phrases, with messages of 0, 50, 100 and kMaxPayload bytes, the last being
    // the largest accepted.
    for (std::size_t i = 0; i < 4; ++i) {
        WalletManager wallet(store);
        ASSERT_TRUE(wallet.load_from_mnemonic(phrases[i]));
        std::vector<std::uint8_t> message(i == 3 ? WalletManager::kMaxPayload : i * 50);
        for (std::size_t j = 0; j < message.size(); ++j)
            message[j] = static_cast<std::uint8_t>(j * 7);
        // i % cases.size() picks ed25519 cases 0 to 3.
        const auto& c = cases[i % cases.size()];
        auto sr = wallet.chat_sign(message);
        auto ed = wallet.sign_ed25519(c.app, c.index, message);
        ASSERT_TRUE(sr && ed);
        signed_cases.push_back({message, *sr, *ed, wallet.statement_store_keypair()->public_key()});
        in["verify"].push_back({{"phrase", phrases[i]},
                                {"message", hex(message)},
                                {"sr25519", hex(*sr)},
                                {"ed25519", hex(*ed)},
                                {"app", hex(c.app)},
                                {"index", c.index}});
    }
    // A second oracle call, this time holding the verify request.
    auto out = velmora_test::oracle("wallet_keys", in);
    for (std::size_t i = 0; i < signed_cases.size(); ++i) {
        const auto& want = out["verify"][i];
        // The oracle must accept both of the manager's signatures.
        EXPECT_TRUE(want["sr25519_ok"].get<bool>()) << i;
        EXPECT_TRUE(want["ed25519_ok"].get<bool>()) << i;
        // Ed25519 is deterministic: the very same bytes.
        EXPECT_EQ(hex(signed_cases[i].ed), want["ed25519_expected"]) << i;
        // sr25519 signatures differ between signings, so bytes cannot be compared. Instead, the
        // oracle's own signature must verify here.
        auto reference = unhex(want["sr25519_reference"].get<std::string>());
        // The size is checked first because the span below assumes exactly 64 bytes.
        ASSERT_EQ(reference.size(), 64u);
        EXPECT_TRUE(
            velmora_sr25519::verify(signed_cases[i].account, signed_cases[i].message,
                                    std::span<const std::uint8_t, 64>(reference.data(), 64)))
            << i;
    }
}

}  // namespace
