// Our sr25519 against @scure/sr25519, @polkadot/util-crypto and @polkadot/keyring run by node.
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <nlohmann/json.hpp>

#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_sr25519/transcript.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"
#include "verdict_table.hpp"

namespace {

using nlohmann::json;
using velmora_sr25519::Keypair;
using velmora_test::hex;
using velmora_test::oracle;
using velmora_test::unhex;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    velmora_secret::random_bytes(out);
    return out;
}

using velmora_test::fixed;

// The same text as the development phrase in the secret URI code. The entropy reader in the URI
// test knows only this phrase.
constexpr std::string_view kDevPhrase =
    "bottom drive obey lake curtain smoke basket hold race lonely fit walk";

// One all-zero state and four random states. The oracle returns the permuted states as hex, in
// input order.
TEST(Sr25519Reference, KeccakPermutationMatches) {
    std::vector<std::vector<std::uint8_t>> states = {std::vector<std::uint8_t>(200, 0)};
    for (int i = 0; i < 4; ++i)
        states.push_back(random_bytes(200));
    json input = {{"states", json::array()}};
    for (const auto& s : states)
        input["states"].push_back(hex(s));
    const json expected = oracle("keccak_f1600", input);
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto state = states[i];
        velmora_sr25519::keccak_f1600(std::span<std::uint8_t, 200>(state.data(), 200));
        EXPECT_EQ(hex(state), expected[i].get<std::string>()) << i;
    }
}

TEST(Sr25519Reference, MerlinTranscriptsMatch) {
    // Messages around the STROBE rate (166 bytes), u64 appends, challenges of several lengths.
    const std::size_t lengths[] = {0, 1, 31, 165, 166, 167, 332, 1024};
    json cases = json::array();
    std::vector<std::vector<std::string>> ours;
    for (int round = 0; round < 3; ++round) {
        const std::string label = "proto " + std::to_string(round);
        velmora_sr25519::Transcript t(label);
        json ops = json::array();
        std::vector<std::string> challenges;
        for (std::size_t n : lengths) {
            // Adding the round number makes each round's message lengths differ, so round 2 sends
            // 2, 3, 33 and so on.
            const auto message = random_bytes(n + round);
            t.append_message("msg", message);
            ops.push_back({{"append", "msg"}, {"message", hex(message)}});
            // For example, n = 0 gives 0x0102030405060708, and n = 1 doubles it.
            const std::uint64_t value = 0x0102030405060708ULL * (n + 1);
            t.append_u64("u64", value);
            std::vector<std::uint8_t> le(8);
            for (int i = 0; i < 8; ++i)
                le[i] = static_cast<std::uint8_t>(value >> (8 * i));
            // The u64 is sent to the oracle as its 8 little-endian bytes, the same bytes
            // append_u64 frames.
            ops.push_back({{"append", "u64"}, {"message", hex(le)}});
            // Challenge lengths stay between 1 and 200; for example, n = 1024 asks for 25 bytes.
            std::vector<std::uint8_t> challenge(n % 200 + 1);
            t.challenge_bytes("c", challenge);
            ops.push_back({{"challenge", "c"}, {"length", challenge.size()}});
            challenges.push_back(hex(challenge));
        }
        cases.push_back({{"label", label}, {"ops", ops}});
        ours.push_back(challenges);
    }
    const json expected = oracle("merlin", {{"cases", cases}});
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Each case's list of challenges must equal the oracle's, in order.
        EXPECT_EQ(json(ours[i]), expected[i]) << "case " << i;
    }
}

TEST(Sr25519Reference, MiniSecretExpansionMatchesBothLibraries) {
    // One fixed seed, an all-zero seed and an all-0xff seed, then 40 random ones. Both libraries
    // must agree with the expanded public and secret keys.
    std::vector<std::string> seeds = {
        "e5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a", std::string(64, '0'),
        std::string(64, 'f')};
    for (int i = 0; i < 40; ++i)
        seeds.push_back(hex(random_bytes(32)));
    const json expected = oracle("sr25519_keys", {{"seeds", seeds}});
    ASSERT_EQ(expected.size(), seeds.size());
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const auto pair = Keypair::from_mini_secret(fixed<32>(seeds[i]));
        for (const char* lib : {"scure", "polkadot"}) {
            EXPECT_EQ(hex(pair.public_key()), expected[i][lib]["public"]) << lib << " " << seeds[i];
            EXPECT_EQ(hex(pair.secret_bytes().span()), expected[i][lib]["secret"])
                << lib << " " << seeds[i];
        }
    }
}

TEST(Sr25519Reference, SignaturesVerifyBothWays) {
    const auto pair = Keypair::from_mini_secret(fixed<32>(hex(random_bytes(32))));
    const std::vector<std::vector<std::uint8_t>> messages = {
        {}, {'a', 'b', 'c'}, random_bytes(1024)};
    const auto pk = hex(pair.public_key());

    // Theirs, checked by us; also a flipped bit in the signature and in the message.
    json message_hex = json::array();
    for (const auto& m : messages)
        message_hex.push_back(hex(m));
    const json theirs = oracle(
        "sr25519_sign",
        {{"secret", hex(pair.secret_bytes().span())}, {"public", pk}, {"messages", message_hex}});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (const char* lib : {"scure", "polkadot"}) {
            const auto sig = fixed<64>(theirs[i][lib].get<std::string>());
            EXPECT_TRUE(velmora_sr25519::verify(pair.public_key(), messages[i], sig)) << lib << i;
            // Bit 0 is in byte 0, bit 200 in byte 25, bit 257 is bit 1 of byte 32, and bit 511 is
            // the top bit of byte 63.
            for (std::size_t bit : {0u, 200u, 257u, 511u}) {
                auto bad = sig;
                bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                EXPECT_FALSE(velmora_sr25519::verify(pair.public_key(), messages[i], bad))
                    << lib << i << " bit " << bit;
            }
            auto bad_message = messages[i];
            // Appending one zero byte changes the message while keeping the signature.
            bad_message.push_back(0);
            EXPECT_FALSE(velmora_sr25519::verify(pair.public_key(), bad_message, sig)) << lib << i;
        }
    }

    // Ours, checked by them, with the same corruptions.
    json cases = json::array();
    // One entry per case pushed below, in the same order. Each message adds six: the real
    // signature, four flipped bits and the longer message, 18 in all.
    std::vector<bool> want;
    for (const auto& m : messages) {
        const auto sig = pair.sign(m);
        cases.push_back({{"public", pk}, {"message", hex(m)}, {"signature", hex(sig)}});
        want.push_back(true);
        for (std::size_t bit : {0u, 200u, 257u, 511u}) {
            auto bad = sig;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            cases.push_back({{"public", pk}, {"message", hex(m)}, {"signature", hex(bad)}});
            want.push_back(false);
        }
        auto bad_message = m;
        bad_message.push_back(0);
        cases.push_back({{"public", pk}, {"message", hex(bad_message)}, {"signature", hex(sig)}});
        want.push_back(false);
    }
    const json verdicts = oracle("sr25519_verify", {{"cases", cases}});
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(verdicts[i]["scure"].get<bool>(), want[i]) << "scure case " << i;
        EXPECT_EQ(verdicts[i]["polkadot"].get<bool>(), want[i]) << "polkadot case " << i;
    }
}

TEST(Sr25519Reference, VerdictTableMatchesBothLibraries) {
    // Each row carries its own expected verdict. Ours must match that verdict, and both libraries
    // must match ours.
    const auto rows = velmora_sr25519_test::verdict_table();
    json cases = json::array();
    for (const auto& row : rows) {
        cases.push_back({{"public", hex(row.public_key)},
                         {"message", hex(row.message)},
                         {"signature", hex(row.signature)}});
    }
    const json verdicts = oracle("sr25519_verify", {{"cases", cases}});
    ASSERT_EQ(verdicts.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool ours =
            velmora_sr25519::verify(rows[i].public_key, rows[i].message, rows[i].signature);
        EXPECT_EQ(ours, rows[i].valid) << rows[i].name;
        EXPECT_EQ(verdicts[i]["scure"].get<bool>(), ours) << "scure: " << rows[i].name;
        EXPECT_EQ(verdicts[i]["polkadot"].get<bool>(), ours) << "polkadot: " << rows[i].name;
    }
}

TEST(Sr25519Reference, SecretUriDerivationMatchesKeyring) {
    const std::string seed = "0x" + hex(random_bytes(32));
    const std::string long_junction = "a junction text longer than thirty-two bytes";
    // The URIs cover the development-phrase default, chained junctions, numeric texts including
    // 2^64 - 1 and a leading-zero form, junctions on both sides of 32 bytes, and passwords with
    // and without a phrase.
    const std::vector<std::string> uris = {
        "//Alice",
        "//Bob//stash",
        std::string(kDevPhrase) + "//Alice",
        "0xe5be9a5092b81bca64be81d212e7f2f9eba183bb7a90954f7b76361f6edb5c0a//Alice",
        seed,
        seed + "//42//foo//" + long_junction,
        seed + "//0//18446744073709551615//0042",
        seed + "//" + std::string(31, 'x') + "//" + std::string(32, 'y'),
        seed + "//" + std::string(64, 'z'),  // a two-byte compact length
        "//Alice///password",
        std::string(kDevPhrase) + "///password",
    };
    const json expected = oracle("sr25519_suri", {{"uris", uris}});
    const json entropy = oracle("sr25519_phrase_entropy", {{"phrases", {std::string(kDevPhrase)}}});
    // Only the development phrase yields entropy, taken from the oracle. This works because every
    // mnemonic URI above either names that phrase or omits it and falls back to it.
    const velmora_sr25519::EntropyReader reader =
        [&](std::string_view phrase) -> std::expected<velmora_secret::SecretBytes, std::string> {
        if (phrase != kDevPhrase) return std::unexpected(std::string("unknown phrase"));
        const auto bytes = unhex(entropy[0].get<std::string>());
        return velmora_secret::SecretBytes(bytes);
    };
    for (std::size_t i = 0; i < uris.size(); ++i) {
        // The oracle reports a failed derivation with an "error" key instead of keys.
        ASSERT_FALSE(expected[i].contains("error")) << uris[i] << ": " << expected[i]["error"];
        const auto pair = velmora_sr25519::keypair_from_suri(uris[i], reader);
        ASSERT_TRUE(pair.has_value()) << uris[i] << ": " << pair.error();
        EXPECT_EQ(hex(pair->public_key()), expected[i]["public"]) << uris[i];
        // Two independent derivations on the oracle side must both equal our public key.
        EXPECT_EQ(hex(pair->public_key()), expected[i]["keyring_public"]) << uris[i];
        EXPECT_EQ(hex(pair->secret_bytes().span()), expected[i]["secret"]) << uris[i];
        // The same through our own BIP-39 word list.
        const auto listed = velmora_sr25519::keypair_from_suri(uris[i]);
        ASSERT_TRUE(listed.has_value()) << uris[i] << ": " << listed.error();
        EXPECT_EQ(hex(listed->secret_bytes().span()), expected[i]["secret"]) << uris[i];
    }
}

}  // namespace
