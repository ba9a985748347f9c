/*
 * Tests the mobile encoding and chain-client wrappers: statement signing payloads and their
 * argument checks, statement assembly, SCALE byte strings, consumer records, and chain-client
 * checks that run before any network use. The last test initializes the statement store from a
 * wallet loaded with a fixed mnemonic and verifies its sr25519 signature.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_mobile/chain.hpp"
#include "velmora_mobile/encoding.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace {

using velmora_mobile::MobileChainClient;
using velmora_mobile::MobileError;
using velmora_mobile::MobileNetwork;
using velmora_mobile::MobileWallet;
using Bytes = std::vector<std::uint8_t>;
namespace ss = velmora_encoding::statement_store;

// A fixed mnemonic, so wallet-derived keys are the same on every run.
const std::string kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// The mobile builder prefixes the statement-store payload with four bytes, here {3, 0, 0, 0}, and
// otherwise matches the direct builder. The direct builder takes the expiry 7 as its third
// argument rather than its first.
TEST(MobileEncoding, SigningPayloadChecksAndAssembly) {
    const Bytes topic(32, 0x11);
    auto counted =
        velmora_mobile::build_signing_payload_with_expiry(7, std::nullopt, std::nullopt, topic, {});
    ASSERT_TRUE(counted);
    EXPECT_EQ(Bytes(counted->begin(), counted->begin() + 4), (Bytes{3, 0, 0, 0}));
    const ss::Topic topics[1] = {ss::Topic{}};
    std::copy(topic.begin(), topic.end(), const_cast<std::uint8_t*>(topics[0].data()));
    auto direct = ss::build_signing_payload_with_expiry(std::nullopt, std::nullopt, 7, topics, {});
    EXPECT_EQ(Bytes(counted->begin() + 4, counted->end()), direct->payload);

    struct Case {
        std::size_t topics;
        std::optional<Bytes> key, channel;
        std::size_t data;
        std::string error;
    };
    // `topics` and `data` are byte counts. Topics must be whole 32-byte chunks, at most four, so
    // 160 bytes (five topics) is rejected. In the 31-byte case the bad key is also present, yet
    // the topics error wins, which shows that topics are checked before the key.
    const std::vector<Case> cases = {
        {0, std::nullopt, std::nullopt, 0, ""},
        {31, Bytes(31), std::nullopt, 0, "topics must be concatenated 32-byte chunks"},
        {33, std::nullopt, std::nullopt, 0, "topics must be concatenated 32-byte chunks"},
        {160, std::nullopt, std::nullopt, 0, "too many topics (5, max 4)"},
        {32, Bytes(31), std::nullopt, 0, "decryption_key must be 32 bytes, got 31"},
        {32, Bytes(32), Bytes(33), 0, "channel must be 32 bytes, got 33"},
        {32, std::nullopt, std::nullopt, 65537,
         "statement data too large (65537 bytes, max 65536)"},
    };
    for (const auto& c : cases) {
        auto r = velmora_mobile::build_signing_payload_with_expiry(1, c.key, c.channel,
                                                                   Bytes(c.topics), Bytes(c.data));
        if (c.error.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r) << c.error;
            // The errors must equal crypto-kind errors with the exact message, not just any
            // failure.
            EXPECT_EQ(r.error(), MobileError::crypto(c.error));
        }
    }

    const Bytes key(32, 2), signature(64, 3);
    // The assembled statement starts with the SCALE compact form of 3 (3 << 2 = 12 in one byte)
    // and ends with the payload bytes that follow the four-byte count.
    auto statement = velmora_mobile::assemble_statement(*counted, key, signature);
    ASSERT_TRUE(statement);
    EXPECT_EQ((*statement)[0], 3 << 2);  // compact count equals the four-byte count
    EXPECT_TRUE(std::equal(counted->begin() + 4, counted->end(),
                           statement->end() - static_cast<long>(counted->size() - 4)));
    // A 3-byte payload cannot hold the four-byte count, and that error is reported even though the
    // key and signature sizes are also wrong.
    EXPECT_EQ(velmora_mobile::assemble_statement(Bytes(3), Bytes(1), Bytes(1)).error().message(),
              "signing payload too short");
    EXPECT_EQ(velmora_mobile::assemble_statement(*counted, Bytes(31), signature).error().message(),
              "pubkey must be 32 bytes");
    EXPECT_EQ(velmora_mobile::assemble_statement(*counted, key, Bytes(63)).error().message(),
              "signature must be 64 bytes");
}

TEST(MobileEncoding, ScaleBytesRoundTripAndShortInput) {
    // The sizes cover each SCALE compact length form: 0 and 63 fit one byte, 64 and 300 take two,
    // and 20000 takes four.
    for (std::size_t n : {0u, 1u, 63u, 64u, 300u, 20000u}) {
        Bytes data(n, 0x5a);
        auto encoded = velmora_mobile::scale_encode_bytes(data);
        encoded.push_back(0xff);  // bytes after the string are ignored
        EXPECT_EQ(*velmora_mobile::scale_decode_bytes(encoded), data) << n;
    }
    // `rfind(prefix, 0) == 0` only checks that the message starts with the prefix; the rest of the
    // text is not asserted.
    EXPECT_EQ(velmora_mobile::scale_decode_bytes({}).error().message().rfind(
                  "invalid SCALE compact prefix: ", 0),
              0u);
    // 5 << 2 is the one-byte compact length 5, but only 3 data bytes follow it.
    EXPECT_EQ(velmora_mobile::scale_decode_bytes(Bytes{5 << 2, 1, 2, 3}).error().message(),
              "data too short: declared 5 bytes but only 3 available after prefix");
}

// A Lite record flattens to an empty person id, timestamp 0 and no full username. Adding Person
// credibility carries through a 32-byte id (first byte 9) and the timestamp 77.
TEST(MobileEncoding, ConsumerRecords) {
    velmora_encoding::identity::ConsumerInfo lite;
    lite.identifier_key.fill(4);
    lite.lite_username = "guest";
    auto flat = velmora_mobile::consumer_info_to_mobile(lite);
    EXPECT_EQ(flat.credibility, "Lite");
    EXPECT_TRUE(flat.person_id.empty());
    EXPECT_EQ(flat.person_timestamp, 0u);
    EXPECT_EQ(flat.identifier_key, Bytes(65, 4));
    EXPECT_FALSE(flat.full_username);

    auto person = lite;
    person.full_username = "alice.1234";
    person.credibility = velmora_encoding::identity::CredibilityPerson{{9}, 77};
    flat = velmora_mobile::consumer_info_to_mobile(person);
    EXPECT_EQ(flat.credibility, "Person");
    EXPECT_EQ(flat.person_id.size(), 32u);
    EXPECT_EQ(flat.person_id[0], 9);
    EXPECT_EQ(flat.person_timestamp, 77u);
    EXPECT_EQ(flat.full_username, "alice.1234");
}

// Every call here fails on argument checks, so the unreachable address and the missing database
// path are never used.
TEST(MobileChainClient, ChecksBeforeAnyNetworkAccess) {
    MobileChainClient client("/nonexistent/chain-db");
    EXPECT_EQ(velmora_mobile::chain_of(MobileNetwork::PaseoPeopleNext),
              velmora_chain_core::ChainId::PaseoPeopleNext);
    EXPECT_EQ(velmora_mobile::chain_of(MobileNetwork::Orvaline),
              velmora_chain_core::ChainId::Orvaline);

    // Only the candidate is wrong here (31 bytes); the second call fixes it and shortens
    // `identifier_key` to 64, so each check is reached in turn.
    auto attest =
        client.attest_lite_person("http://127.0.0.1:1", Bytes(31), Bytes(64), Bytes(32), Bytes(96),
                                  Bytes(64), Bytes(65), "a.1234", std::nullopt, Bytes(10));
    EXPECT_EQ(attest.error(), MobileError::chain("candidate must be 32 bytes, got 31"));
    attest =
        client.attest_lite_person("http://127.0.0.1:1", Bytes(32), Bytes(64), Bytes(32), Bytes(96),
                                  Bytes(64), Bytes(64), "a.1234", std::nullopt, Bytes(32));
    EXPECT_EQ(attest.error(), MobileError::chain("identifier_key must be 65 bytes, got 64"));
    EXPECT_EQ(client.ensure_statement_allowance(Bytes(33), MobileNetwork::PaseoPeopleNext).error(),
              MobileError::chain("pubkey must be 32 bytes, got 33"));
    // Username resolution is refused on this network with a chain-kind error; only the kind is
    // asserted.
    auto unsupported = client.resolve_username("alice.1234", MobileNetwork::PolkadotAssetHub);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().kind(), MobileError::Kind::Chain);
}

TEST(MobileChainClient, StatementStoreWithTheWalletKey) {
    // No node answers here; the subscription thread keeps trying in the background and reads
    // the endpoint setting on every attempt, so the setting stays for the rest of this process
    // (restoring it would change the environment under that thread).
    ::setenv("COBREL_STATEMENT_STORE_WS_ENDPOINTS", "ws://127.0.0.1:1", 1);
    // Before initialization there is no public key, and signing fails with "statement store not
    // initialized".
    MobileChainClient client("/tmp");
    EXPECT_FALSE(client.statement_store_public_key_bytes());
    EXPECT_EQ(client.statement_store_sign(Bytes{1}).error(),
              MobileError::chain("statement store not initialized"));

    // An empty credential store with no mnemonic leaves the wallet locked. Initialization is
    // refused with a wallet-kind error, and the store stays uninitialized.
    velmora_wallet::keystore::InMemoryCredentialStore empty;
    MobileWallet locked(empty);
    auto refused = client.statement_store_init_with_wallet("/tmp", locked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), MobileError::Kind::Wallet);
    EXPECT_EQ(refused.error().message(), "wallet is locked");
    EXPECT_FALSE(client.statement_store_public_key_bytes());

    velmora_wallet::keystore::InMemoryCredentialStore store;
    MobileWallet wallet(store);
    ASSERT_TRUE(wallet.load_mnemonic(kPhrase));
    ASSERT_TRUE(client.statement_store_init_with_wallet("/tmp", wallet));
    auto account = wallet.chat_identity_registration()->first;
    // The statement store signs with the wallet's account key, which is the first element of the
    // chat identity registration.
    EXPECT_EQ(client.statement_store_public_key_bytes(), account);
    const Bytes payload{1, 2, 3};
    auto signed_ = client.statement_store_sign(payload);
    ASSERT_TRUE(signed_);
    // The 96-byte result is the 32-byte public key followed by the 64-byte sr25519 signature,
    // which verifies under the "substrate" context.
    ASSERT_EQ(signed_->size(), 96u);
    EXPECT_EQ(Bytes(signed_->begin(), signed_->begin() + 32), account);
    velmora_sr25519::PublicKey key{};
    std::copy(account.begin(), account.end(), key.begin());
    std::array<std::uint8_t, 64> signature{};
    std::copy(signed_->begin() + 32, signed_->end(), signature.begin());
    EXPECT_TRUE(velmora_sr25519::verify(key, payload, signature, "substrate"));
}

}  // namespace
