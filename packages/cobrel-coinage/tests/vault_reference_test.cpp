// Coin keys against @polkadot/util-crypto's secret-URI derivation, and the public account
// against the wallet's own derivation.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora_coinage/vault.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_wallet/derive.hpp"

namespace {

using namespace velmora_coinage;

TEST(VaultReference, CoinKeysAreTheSecretUriKeys) {
    const std::vector<std::string> phrases = {
        "bottom drive obey lake curtain smoke basket hold race lonely fit walk",
        "legal winner thank year wave sausage worth useful legal winner thank yellow",
        "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing "
        "screen patrol group space point ten exist slush involve unfold"};
    // Covers the first indices and the largest u32, each written in decimal in the URI.
    const std::vector<std::uint32_t> indices = {0, 1, 7, 40, 4294967295u};
    nlohmann::json uris = nlohmann::json::array();
    for (const auto& p : phrases)
        for (auto i : indices)
            uris.push_back(p + "//pps//coin//" + std::to_string(i));
    // One oracle call derives every URI; each answer holds public and secret hex, or an error
    // field.
    const auto ref = velmora_test::oracle("sr25519_suri", {{"uris", uris}});
    std::size_t k = 0;
    for (const auto& p : phrases) {
        // Extra spaces in the given phrase do not change the URI's canonical words.
        auto vault = CoinageVault::from_mnemonic("  " + p + " ");
        ASSERT_TRUE(vault);
        for (auto i : indices) {
            // k follows the order uris was built in, so each answer lines up with its phrase and
            // index.
            const auto& want = ref[k++];
            ASSERT_FALSE(want.contains("error")) << want.dump();
            EXPECT_EQ(velmora_test::hex(*vault->coin_account_id(i)), want["public"])
                << p << " " << i;
            EXPECT_EQ(velmora_test::hex(vault->coin_private_key_material(i)->span()),
                      want["secret"]);
        }
        // The public account must equal the wallet's own key from the same phrase, not a
        // secret-URI key.
        auto mnemonic = velmora_bip39::Mnemonic::parse(p);
        const auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*mnemonic);
        EXPECT_EQ(*vault->public_account_id(),
                  velmora_wallet::derive::wallet_keypair(root).public_key());
    }
}

}  // namespace
