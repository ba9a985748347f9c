// P-256 key agreement and the session material against @noble/curves and @noble/hashes, and the
// published Wycheproof ECDH rows.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_mobile/p256_session.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_wallet/crypto.hpp"

namespace velmora_mobile {
namespace {

using nlohmann::json;
using velmora_test::hex;
using velmora_test::unhex;

TEST(P256Reference, WycheproofRowsWithUncompressedKeys) {
    const auto root = velmora_test::shared_root();
    if (!root) FAIL() << "published vectors not present";
    std::ifstream file(*root / "vectors/wycheproof/ecdh_secp256r1_test.json");
    ASSERT_TRUE(file);
    const auto vectors = json::parse(file);
    const std::string spki = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
    int valid = 0, invalid = 0;
    for (const auto& group : vectors["testGroups"]) {
        for (const auto& t : group["tests"]) {
            const std::string pub = t["public"];
            if (pub.size() != 182 || pub.rfind(spki, 0) != 0) continue;
            const auto point = unhex(pub.substr(spki.size()));
            auto priv = unhex(t["private"].get<std::string>());
            while (priv.size() > 32 && priv.front() == 0)
                priv.erase(priv.begin());
            std::array<std::uint8_t, 32> secret{};
            std::copy(priv.begin(), priv.end(), secret.end() - priv.size());
            auto parsed = parse_p256_public(point);
            if (t["result"] == "invalid") {
                // Off-curve points (invalid-curve attacks) never reach the multiplication.
                ASSERT_FALSE(parsed) << "tcId " << t["tcId"];
                EXPECT_EQ(parsed.error().message(),
                          "peer_identifier_key is not a valid uncompressed P-256 public key");
                ++invalid;
                continue;
            }
            // The one "acceptable" row of this shape changes the point's last byte: off the curve.
            if (!parsed && t["result"] == "acceptable") continue;
            ASSERT_TRUE(parsed) << "tcId " << t["tcId"];
            auto x = p256_ecdh_raw(secret, *parsed);
            ASSERT_TRUE(x) << "tcId " << t["tcId"];
            EXPECT_EQ(hex(x->span()), t["shared"].get<std::string>()) << "tcId " << t["tcId"];
            ++valid;
        }
    }
    EXPECT_EQ(valid, 330);
    EXPECT_EQ(invalid, 18);
}

TEST(P256Reference, SessionMaterialMatchesNoble) {
    using velmora_wallet::keystore::InMemoryCredentialStore;
    InMemoryCredentialStore store_a, store_b;
    MobileWallet a(store_a), b(store_b);
    ASSERT_TRUE(a.load_mnemonic(
        "legal winner thank year wave sausage worth useful legal winner thank yellow"));
    ASSERT_TRUE(b.load_mnemonic(
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"));
    const auto [account_b, key_b] = *b.chat_identity_registration();
    const Bytes extra = {'p', 'h', 'o', 'n', 'e'};
    const auto session = *a.chat_p256_session(account_b, key_b, extra, std::nullopt);

    // The wallet's P-256 secret, as the wallet derives it, through the oracle's eyes: its public
    // key must be ours, and its product with B's key our shared secret.
    auto secret = a.with_manager(std::nullopt, [](auto& m) { return m.chat_material(); });
    ASSERT_TRUE(secret);
    Bytes session_message = {'s', 'e', 's', 's', 'i', 'o', 'n'};
    for (const auto* part : {&session.local_account_id, &session.peer_account_id})
        session_message.insert(session_message.end(), part->begin(), part->end());
    session_message.push_back('/');
    session_message.insert(session_message.end(), extra.begin(), extra.end());
    session_message.push_back('/');
    const json request = {
        {"p256_public", {hex(secret->p256_secret.span())}},
        {"p256_ecdh", {{{"secret", hex(secret->p256_secret.span())}, {"peer", hex(key_b)}}}},
        {"hkdf", {{{"ikm", hex(session.shared_secret.span())}, {"info", ""}, {"length", 32}}}},
        {"blake2b_keyed",
         {{{"key", hex(session.shared_secret.span())}, {"data", hex(session_message)}},
          {{"key", hex(session.session_id)},
           {"data", hex(Bytes{'r', 'e', 'q', 'u', 'e', 's', 't'})}},
          {{"key", hex(session.session_id)},
           {"data", hex(Bytes{'r', 'e', 's', 'p', 'o', 'n', 's', 'e'})}}}},
    };
    const auto result = velmora_test::oracle("chat_ciphers", request);
    EXPECT_EQ(hex(session.local_identifier_key), result["p256_public"][0]);
    EXPECT_EQ(hex(session.shared_secret.span()), result["p256_ecdh"][0]);
    EXPECT_EQ(hex(session.aes_key.span()), result["hkdf"][0]);
    EXPECT_EQ(hex(session.session_id), result["blake2b_keyed"][0]);
    EXPECT_EQ(hex(session.request_channel), result["blake2b_keyed"][1]);
    EXPECT_EQ(hex(session.response_channel), result["blake2b_keyed"][2]);

    // A message sealed by the facade opens with noble's AES-GCM under the session key.
    const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    const auto sealed = *a.chat_p256_encrypt(key_b, plain);
    const auto check =
        velmora_test::oracle("chat_ciphers", {{"aes_gcm",
                                               {{{"key", hex(session.aes_key.span())},
                                                 {"nonce", hex(std::span(sealed).first(12))},
                                                 {"aad", ""},
                                                 {"plaintext", hex(plain)}}}}});
    EXPECT_EQ(hex(std::span(sealed).subspan(12)), check["aes_gcm"][0]);
}

}  // namespace
}  // namespace velmora_mobile
