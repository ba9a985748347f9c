// The vault's own derivations: voucher paths, determinism, index exhaustion.
#include <gtest/gtest.h>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_coinage/vault.hpp"

namespace {

using namespace velmora_coinage;

constexpr const char* kPhrase =
    "bottom drive obey lake curtain smoke basket hold race lonely fit walk";

TEST(Vault, VoucherPathsAndChainCodes) {
    const std::vector<std::uint8_t> entropy(16, 7);
    // Each path is refused with an error that quotes it: empty, no leading //, a single-slash
    // junction, empty junctions and a trailing //.
    for (const char* bad : {"", "pps", "/pps", "//pps/x", "//", "//pps//", "////x"}) {
        auto r = derive_voucher_entropy(entropy, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), std::string("invalid voucher derivation path: ") + bad);
    }
    // By hand: BLAKE2b-256 of the entropy, then keyed steps; a number junction is 8 bytes LE,
    // a short name its bytes, a long name its hash; "+" alone is a name.
    auto manual = [&](std::vector<std::array<std::uint8_t, 32>> codes) {
        // Starts from unkeyed BLAKE2b-256 of the entropy; each junction code then keys a hash of
        // the previous 32 bytes.
        std::array<std::uint8_t, 32> s{};
        velmora_blake2b::blake2b(s, {}, entropy);
        for (const auto& code : codes) {
            std::array<std::uint8_t, 32> next{};
            velmora_blake2b::blake2b(next, code, s);
            s = next;
        }
        return s;
    };
    auto text_code = [](std::string_view t) {
        std::array<std::uint8_t, 32> c{};
        // Names of up to 32 bytes are copied and zero-padded to 32; longer ones are replaced by
        // their BLAKE2b-256.
        if (t.size() <= 32) {
            std::copy(t.begin(), t.end(), c.begin());
        } else {
            velmora_blake2b::blake2b(c, {},
                                     {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
        }
        return c;
    };
    std::array<std::uint8_t, 32> seven{};
    // The number 7 as 8 little-endian bytes, padded with zeros to 32.
    seven[0] = 7;
    std::array<std::uint8_t, 32> big{};
    // The u64 maximum: eight 0xff bytes, the rest zero.
    for (int i = 0; i < 8; ++i)
        big[i] = 0xff;
    const std::string long_name(40, 'n');
    struct Case {
        std::string path;
        std::vector<std::array<std::uint8_t, 32>> codes;
    };
    // //+7 reads as the number 7. 18446744073709551616 is one past the u64 maximum, so it is taken
    // as a 20-byte name. The 40-byte name is hashed because it exceeds 32.
    const std::vector<Case> cases = {
        {"//pps//ring-vrf//7", {text_code("pps"), text_code("ring-vrf"), seven}},
        {"//+7", {seven}},
        {"//+", {text_code("+")}},
        {"//18446744073709551615", {big}},
        {"//18446744073709551616", {text_code("18446744073709551616")}},
        {"//" + long_name, {text_code(long_name)}},
    };
    for (const auto& c : cases) {
        auto got = derive_voucher_entropy(entropy, c.path);
        ASSERT_TRUE(got) << c.path;
        EXPECT_TRUE(std::ranges::equal(got->span(), manual(c.codes))) << c.path;
    }
}

TEST(Vault, DeterministicPerIndexAndPhraseChecked) {
    auto a = CoinageVault::from_mnemonic(kPhrase);
    // This phrase differs from kPhrase only in spaces and a trailing newline, and must give the
    // same vault.
    auto b = CoinageVault::from_mnemonic(
        "  bottom drive obey lake curtain smoke basket hold race "
        "lonely fit walk\n");
    ASSERT_TRUE(a && b);
    // Index 4294967295 checks that the top of the u32 range derives like the others.
    for (std::uint32_t i : {0u, 1u, 4294967295u}) {
        EXPECT_EQ(*a->coin_account_id(i), *b->coin_account_id(i));
        EXPECT_EQ(*a->voucher_member_key(i), *b->voucher_member_key(i));
        EXPECT_TRUE(
            std::ranges::equal(a->voucher_entropy(i)->span(), b->voucher_entropy(i)->span()));
    }
    EXPECT_NE(*a->coin_account_id(0), *a->coin_account_id(1));
    EXPECT_NE(*a->voucher_member_key(0), *a->voucher_member_key(1));
    // The coin key at index 0 is not the public account.
    EXPECT_NE(*a->coin_account_id(0), *a->public_account_id());

    auto bad = CoinageVault::from_mnemonic(
        "bottom drive obey lake curtain smoke basket hold race lonely fit fit");
    // The repeated last word breaks the checksum. The refusal is a Message error whose text
    // repeats no word of the phrase.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CoinageError::Kind::Message);
    EXPECT_EQ(bad.error().message().find("fit"), std::string::npos) << "no word of the phrase";

    // Signatures verify with the keys they belong to.
    const std::vector<std::uint8_t> msg{1, 2, 3};
    const auto account = *a->public_account_id();
    // Public payload signatures verify under the substrate context, raw-byte signatures under the
    // empty one.
    EXPECT_TRUE(velmora_sr25519::verify(account, msg, *a->sign_public_payload(msg), "substrate"));
    EXPECT_TRUE(velmora_sr25519::verify(account, msg, *a->sign_public_raw_bytes(msg), ""));
    EXPECT_TRUE(
        velmora_sr25519::verify(account, msg, *a->sign_public_trusted_content(msg, {}), ""));
    // Trusted content signed with an account verifies under that account's 32 bytes as context;
    // signed with none, under the empty context.
    EXPECT_TRUE(velmora_sr25519::verify(
        account, msg, *a->sign_public_trusted_content(msg, account),
        std::string_view(reinterpret_cast<const char*>(account.data()), 32)));
    EXPECT_TRUE(
        velmora_sr25519::verify(*a->coin_account_id(5), msg, *a->sign_coin_payload(5, msg)));
    auto secret = a->coin_private_key_material(5);
    // The exported secret rebuilds a keypair whose public key is the coin account at the same
    // index.
    auto pair = velmora_sr25519::Keypair::from_secret_bytes(secret->span());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->public_key(), *a->coin_account_id(5));
}

TEST(Vault, NextIndexNeverWraps) {
    // Starts one below the u32 maximum: the maximum is still handed out, then every further call
    // fails instead of wrapping to 0.
    NextIndexSource source(4294967294u);
    EXPECT_EQ(*source.next(), 4294967294u);
    EXPECT_EQ(*source.next(), 4294967295u);
    auto past = source.next();
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "coin derivation index space exhausted");
    EXPECT_FALSE(source.next());
}

}  // namespace
