// Identity resolution, the PeopleLite attestation and statement-allowance provisioning against
// the stand-in People-chain node (tests/standin/people-chain), which decodes every extrinsic with
// @polkadot/types and verifies its signature with @scure/sr25519.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_chain/identity.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_chain_core/registration.hpp"
#include "velmora_encoding/identity.hpp"
#include "velmora_encoding/registration.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/random.hpp"
#include "velmora_test/standin.hpp"

// Its own namespace: the test files of an executable are compiled together in batches.
namespace people_chain_standin_test {

namespace {

using namespace velmora_chain;
using velmora_chain_core::ChainId;
using velmora_test::hex;
using velmora_test::ScopedEnv;
using velmora_test::StandIn;
namespace enc = velmora_encoding::identity;
namespace reg = velmora_chain::registration;

// The same hex as alice_public_key() with the development seed unset; the fixture unsets that
// variable, so this is the key named in the Sudo mismatch message.
const std::string kAlice = "d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d";
// The storage key the tests overwrite to control what ensure_statement_allowance reads as
// Sudo::Key.
const std::string kSudoKeyItem =
    "0x5c0d1176a568c1f92944340dbfed9e9c530ebca703c85910e7164cb7d1c9e47b";

// A view over the string's own bytes; nothing is copied, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using velmora_test::random_array;

// Each test gets its own node process. Members are initialised in declaration order, so node
// exists before the ScopedEnv members read its URL. Both People RPC variables point at it, and the
// development seed variable is unset.
class PeopleChain : public ::testing::Test {
  protected:
    StandIn node{"people-chain/node.mjs"};
    ScopedEnv next{velmora_chain_core::kPaseoPeopleNextRpcVar, node.http_url()};
    ScopedEnv polkadot{velmora_chain_core::kPolkadotPeopleRpcVar, node.http_url()};
    ScopedEnv seed{reg::kDevSeedVar, std::nullopt};

    // value_hex carries its own 0x prefix; the key is hex-encoded here and prefixed with 0x.
    void put(const std::vector<std::uint8_t>& key, const std::string& value_hex) {
        node.command("storage 0x" + hex(key) + " " + value_hex);
    }
    // The node answers with a word, a space and a JSON array of the raw request bodies. Clearing
    // after each read means the next call sees only requests made since.
    std::vector<std::string> requests() {
        const auto line = node.command("requests");
        node.command("clear");
        return nlohmann::json::parse(line.substr(line.find(' ') + 1))
            .get<std::vector<std::string>>();
    }
};

TEST_F(PeopleChain, ResolveUsernamePresentAbsentAndMalformed) {
    // 64 hex digits: a 32-byte account.
    const std::string owner(64, 'b');
    put(enc::username_owner_of_key(bytes_of("alice.1234")), "0x" + owner);
    put(enc::username_info_of_key(bytes_of("alice.1234")), "0x" + owner + "0102030405");
    // 62 hex digits are 31 bytes, one short of an account, which gives the truncation error on the
    // chain that reads UsernameOwnerOf.
    put(enc::username_owner_of_key(bytes_of("bad.1")), "0x" + std::string(62, 'c'));
    // Two bytes, below the 32-byte owner prefix that UsernameInformation must start with. The five
    // extra bytes after the owner for alice.1234 are accepted.
    put(enc::username_info_of_key(bytes_of("bad.1")), "0x0102");

    // The mixed-case name finds the entry stored under the lower-case key.
    EXPECT_EQ(identity::resolve_username("Alice.1234", ChainId::PaseoPeopleNext).value(),
              "0x" + owner);
    EXPECT_EQ(identity::resolve_username("alice.1234", ChainId::PolkadotPeople).value(),
              "0x" + owner);
    EXPECT_EQ(identity::resolve_username("nobody.1", ChainId::PaseoPeopleNext).value(),
              std::nullopt);
    EXPECT_EQ(identity::resolve_username("nobody.1", ChainId::PolkadotPeople).value(),
              std::nullopt);
    // The two chains read different items: PaseoPeopleNext fails on UsernameOwnerOf and
    // PolkadotPeople on UsernameInformation, each naming the sizes it expected and got.
    EXPECT_EQ(identity::resolve_username("bad.1", ChainId::PaseoPeopleNext).error(),
              "invalid response: UsernameOwnerOf truncated: expected 32 bytes, got 31");
    EXPECT_EQ(identity::resolve_username("bad.1", ChainId::PolkadotPeople).error(),
              "invalid response: UsernameInformation truncated: expected >= 32 bytes, got 2");
    // Six lookups, six requests: each lookup is a single storage read, even when the item is
    // absent.
    EXPECT_EQ(requests().size(), 6u);
}

TEST_F(PeopleChain, ResolveIdentityPresentAbsentAndMalformed) {
    std::mt19937 rng(3);
    const auto account = random_array<32>(rng);
    const auto other = random_array<32>(rng);
    // After the 65 bytes of '4', "01" is the Some tag of full_username. 0x28 is the SCALE compact
    // 10, the length of "alice.1234", and 0x14 is the compact 5, the length of "alice".
    std::string record = std::string(130, '4') + "01" + "28" + hex(bytes_of("alice.1234")) + "14" +
                         hex(bytes_of("alice")) + "00";
    put(enc::consumers_key(account), "0x" + record);
    // "02" sits where the Option tag of full_username is read, and that tag is refused.
    put(enc::consumers_key(other), "0x" + std::string(130, '4') + "02");

    auto info = identity::resolve_identity(hex(account), ChainId::PaseoPeopleNext).value();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->full_username, "alice.1234");
    EXPECT_EQ(info->lite_username, "alice");
    EXPECT_TRUE(std::holds_alternative<enc::CredibilityLite>(info->credibility));
    // The account is also accepted with a 0x prefix.
    EXPECT_TRUE(identity::resolve_identity("0x" + hex(account), ChainId::PolkadotPeople).value());
    // An account with no stored record yields nullopt, not an error.
    EXPECT_EQ(identity::resolve_identity(std::string(64, '0'), ChainId::PaseoPeopleNext).value(),
              std::nullopt);
    EXPECT_EQ(identity::resolve_identity(hex(other), ChainId::PaseoPeopleNext).error(),
              "invalid response: unknown Option tag 0x02 for full_username");
}

TEST(PeopleChainFailover, PolkadotPeopleTriesItsSecondNodeOnlyWhenTheFirstFails) {
    StandIn first("people-chain/node.mjs");
    StandIn second("people-chain/node.mjs");
    // The variable holds a comma-separated list, tried in order. Only the second node holds the
    // username.
    ScopedEnv both(velmora_chain_core::kPolkadotPeopleRpcVar,
                   first.http_url() + "," + second.http_url());
    const std::string owner(64, 'e');
    second.command("storage 0x" + hex(enc::username_info_of_key(bytes_of("eve.9"))) + " 0x" +
                   owner);
    // With the first node refusing connections, the lookup falls over to the second node.
    first.command("fault refuse");
    EXPECT_EQ(identity::resolve_username("eve.9", ChainId::PolkadotPeople).value(), "0x" + owner);
    first.command("fault refuse off");
    // A 503 reply is not a connection failure: its body fails to parse as JSON-RPC, and the second
    // node is not tried.
    first.command("fault status 503");
    const auto e = identity::resolve_username("eve.9", ChainId::PolkadotPeople).error();
    EXPECT_TRUE(e.starts_with("failed to parse JSON-RPC response: ")) << e;
    const auto line = second.command("requests");
    // The second node saw only the one request from the refused round.
    EXPECT_EQ(nlohmann::json::parse(line.substr(line.find(' ') + 1)).size(), 1u);
}

// The candidate's keypair together with the attest arguments it signed.
struct Candidate {
    velmora_sr25519::Keypair key;
    reg::AttestArgs args;
};

// A candidate with genuine signatures over both registration payloads, attested by `verifier`.
Candidate candidate(std::mt19937& rng, const std::string& username,
                    const velmora_sr25519::PublicKey& verifier) {
    // Everything is drawn from rng, so a fixed seed gives the same candidate on every run.
    auto mini = random_array<32>(rng);
    Candidate c{velmora_sr25519::Keypair::from_mini_secret(mini), {}};
    auto& a = c.args;
    a.candidate = c.key.public_key();
    a.ring_vrf_key = random_array<32>(rng);
    // proof_of_ownership is not covered by either signature below, so random bytes do here.
    a.proof_of_ownership = random_array<96>(rng);
    a.identifier_key = random_array<65>(rng);
    // Only the leading byte of the identifier key is fixed; the rest stays random.
    a.identifier_key[0] = 0x04;
    a.username = username;
    const auto lite = velmora_encoding::registration::build_lite_person_signature_data(
        a.candidate, a.ring_vrf_key);
    // The lite signature covers the candidate key and the ring VRF key only.
    a.candidate_signature = c.key.sign(lite);
    const auto resources = velmora_encoding::registration::build_resources_signature_data(
        a.candidate, verifier, a.identifier_key, username);
    // This signature covers the verifier and username too, so the candidate is valid only when
    // attested by that verifier under that name.
    a.consumer_registration_signature = c.key.sign(resources);
    return c;
}

// Expects exactly 64 hex digits; the first 32 decoded bytes become the secret.
velmora_secret::SecretArray<32> secret_of(std::string_view hex_text) {
    const auto b = velmora_test::unhex(hex_text);
    return velmora_secret::SecretArray<32>(std::span<const std::uint8_t, 32>(b.data(), 32));
}

TEST_F(PeopleChain, AttestationIsAcceptedAndTheUsernameResolves) {
    std::mt19937 rng(4);
    // A verifier other than the development key: its own nonce is the one asked for.
    const auto verifier = secret_of(std::string(64, '7'));
    const auto verifier_pk =
        velmora_sr25519::Keypair::from_mini_secret(verifier.span()).public_key();
    for (const std::string name : {"alice.1234", "bob.77"}) {
        SCOPED_TRACE(name);
        auto c = candidate(rng, name, verifier_pk);
        // The extrinsic is signed by the verifier; on success the transaction hash is returned.
        auto hash = reg::attest_lite_person(node.http_url(), c.args, verifier);
        ASSERT_TRUE(hash) << hash.error();
        // Once the attestation is accepted, the node answers the username lookup with the
        // candidate's public key.
        EXPECT_EQ(identity::resolve_username(name, ChainId::PaseoPeopleNext).value(),
                  "0x" + hex(c.key.public_key()));
        auto info = identity::resolve_identity(hex(c.key.public_key()), ChainId::PaseoPeopleNext);
        ASSERT_TRUE(info && *info);
        EXPECT_EQ((*info)->full_username, name);
        EXPECT_EQ((*info)->identifier_key, c.args.identifier_key);
    }
    EXPECT_EQ(node.command("accepted"), "accepted 2");
    // Runtime version, genesis, metadata, then the verifier's (not the candidate's) nonce.
    auto sent = requests();
    // Requests from both rounds are collected, and only the first attestation's five are checked,
    // in order.
    ASSERT_GE(sent.size(), 5u);
    EXPECT_NE(sent[0].find("state_getRuntimeVersion"), std::string::npos);
    EXPECT_NE(sent[1].find("chain_getBlockHash"), std::string::npos);
    EXPECT_NE(sent[2].find("state_getMetadata"), std::string::npos);
    EXPECT_NE(sent[3].find("system_accountNextIndex"), std::string::npos);
    EXPECT_NE(sent[4].find("author_submitExtrinsic"), std::string::npos);
}

TEST_F(PeopleChain, TamperedOrStaleExtrinsicsAreRefused) {
    namespace core = velmora_chain_core::registration;
    const auto url = node.http_url();
    // The candidate is signed for this key as verifier, and the extrinsics below are signed with
    // it.
    const auto alice = velmora_sr25519::Keypair::from_mini_secret(
        secret_of("e5b1b1260ff653a0b33bed96aec8c3bc2ed5d6d5a06f7d6adfb2750baae6f966").span());
    std::mt19937 rng(5);
    auto c = candidate(rng, "carol.5", alice.public_key());
    const auto version = core::query_runtime_version_at(url).value();
    const auto genesis = core::query_genesis_hash_at(url).value();
    const auto metadata = core::query_raw_metadata_at(url).value();
    // A call is the pallet index byte, the call index byte, then the SCALE-encoded arguments, both
    // indices read from the node's own metadata.
    reg::Bytes call = {*reg::scan_pallet_index_in_metadata(metadata, "PeopleLite"),
                       *reg::scan_call_index_in_metadata(metadata, "PeopleLite", "attest")};
    const auto args = velmora_encoding::registration::encode_people_lite_attest_args(
        c.args.candidate, c.args.candidate_signature, c.args.ring_vrf_key,
        c.args.proof_of_ownership, c.args.consumer_registration_signature, c.args.identifier_key,
        c.args.username, std::nullopt);
    call.insert(call.end(), args.begin(), args.end());

    // Nonce 0 is the account's current one, so this extrinsic is valid as built.
    auto xt = reg::build_people_next_extrinsic(call, version.spec_version,
                                               version.transaction_version, genesis, 0, alice)
                  .value();
    auto tampered = xt;
    tampered[tampered.size() - 3] ^= 0x01;  // inside the username
    // A changed byte in the signed data makes the node refuse with code 1010 and "bad signature".
    auto refused = core::submit_extrinsic_at(url, velmora_test::hex(tampered).insert(0, "0x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        // The node's error object as it sent it (members in its order).
        R"(extrinsic submission failed: {"code":1010,"message":"Invalid Transaction","data":"Transaction has a bad signature"})");

    // The spec version enters the signing payload, so a wrong one shows up as a bad signature, not
    // as a version error.
    auto wrong_version =
        reg::build_people_next_extrinsic(call, version.spec_version + 1,
                                         version.transaction_version, genesis, 0, alice)
            .value();
    EXPECT_NE(
        core::submit_extrinsic_at(url, "0x" + hex(wrong_version)).error().find("bad signature"),
        std::string::npos);
    // Nonce 1 while the account is still at 0 is refused as valid in the future.
    auto future = reg::build_people_next_extrinsic(call, version.spec_version,
                                                   version.transaction_version, genesis, 1, alice)
                      .value();
    EXPECT_NE(
        core::submit_extrinsic_at(url, "0x" + hex(future)).error().find("valid in the future"),
        std::string::npos);
    EXPECT_TRUE(core::submit_extrinsic_at(url, "0x" + hex(xt)));
    // After the first submission is accepted, the same extrinsic again carries a used nonce and is
    // refused as outdated.
    EXPECT_NE(core::submit_extrinsic_at(url, "0x" + hex(xt)).error().find("outdated"),
              std::string::npos);
    // Only one of the five submissions was accepted.
    EXPECT_EQ(node.command("accepted"), "accepted 1");
}

TEST_F(PeopleChain, AttestationFailuresNameTheirStep) {
    std::mt19937 rng(6);
    const auto verifier = secret_of(std::string(64, '7'));
    auto c = candidate(rng, "dave.1",
                       velmora_sr25519::Keypair::from_mini_secret(verifier.span()).public_key());
    // With the pallet missing, the client has already sent the runtime version, genesis, metadata
    // and nonce queries, so the pallet lookup fails after the nonce query and before any
    // submission.
    node.command("metadata nopeoplelite");
    EXPECT_EQ(reg::attest_lite_person(node.http_url(), c.args, verifier).error(),
              "PeopleLite pallet not found in metadata");
    EXPECT_EQ(requests().size(), 4u);  // the four queries, nothing submitted
    node.command("metadata full");
    node.command("fault error");
    // Each failure is prefixed with its step. A JSON-RPC error reply reads as a missing result,
    // while refused connections read as every endpoint failing.
    EXPECT_EQ(reg::attest_lite_person(node.http_url(), c.args, verifier).error(),
              "runtime version: no result in getRuntimeVersion");
    node.command("fault error off");
    node.command("fault refuse");
    EXPECT_EQ(reg::attest_lite_person(node.http_url(), c.args, verifier).error(),
              "runtime version: all RPC endpoints failed for registration");
    node.command("fault refuse off");
    // A candidate signature that does not verify: the node's refusal is the submit step's.
    c.args.candidate_signature[0] ^= 1;
    const auto e = reg::attest_lite_person(node.http_url(), c.args, verifier).error();
    EXPECT_TRUE(e.starts_with("submit: extrinsic submission failed: ")) << e;
}

TEST_F(PeopleChain, AllowanceIsWrittenThroughSudoAndPolledUntilPresent) {
    std::array<std::uint8_t, 32> pk;
    pk.fill(0x11);
    // The allowance key is the hex of ":statement_allowance:" followed by the account; 32 bytes of
    // 0x11 give 64 '1' digits.
    const std::string key = "0x" + hex(bytes_of(":statement_allowance:")) + std::string(64, '1');
    node.command("sudodelay 2");
    const auto start = std::chrono::steady_clock::now();
    auto r = reg::ensure_statement_allowance(pk, ChainId::PaseoPeopleNext);
    ASSERT_TRUE(r) << r.error();
    // The allowance is only found after the client has waited through its polls, as this lower
    // bound on the elapsed time shows.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    // The exact value the Sudo extrinsic wrote under the key.
    EXPECT_EQ(node.command("get " + key), "value 0x3200000000c80000");
    EXPECT_EQ(node.command("accepted"), "accepted 1");
    // Drains the request log so the next check counts only the second call.
    requests();
    // Present now: one storage read, no Sudo check.
    ASSERT_TRUE(reg::ensure_statement_allowance(pk, ChainId::PaseoPeopleNext));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // The single request is the storage read of the allowance key itself, sent as id 1.
    EXPECT_EQ(sent[0], R"({"id":1,"jsonrpc":"2.0","method":"state_getStorage","params":[")" + key +
                           R"("]})");
}

TEST_F(PeopleChain, AllowanceRefusalsBeforeAnythingIsSigned) {
    std::array<std::uint8_t, 32> pk;
    pk.fill(0x22);
    auto ensure = [&] { return reg::ensure_statement_allowance(pk, ChainId::PaseoPeopleNext); };
    // A Sudo key that is not the development key is refused before anything is signed, and the
    // message names both keys.
    node.command("storage " + kSudoKeyItem + " 0x" + std::string(64, '9'));
    EXPECT_EQ(ensure().error(),
              "Alice is not the current Sudo key (sudo=0x" + std::string(64, '9') + ", alice=0x" +
                  kAlice + "); use PeopleLite attestation or a pre-provisioned signer instead");
    {
        // The development key is a setting: the Sudo key above becomes ours.
        ScopedEnv other(reg::kDevSeedVar, std::string(64, '5'));
        // The public key is derived from the seed now set, and the Sudo key is set to it, so this
        // ensure signs with the new seed.
        const auto pk5 = reg::alice_public_key().value();
        node.command("storage " + kSudoKeyItem + " 0x" + hex(pk5));
        node.command("sudodelay 0");
        // Polled after 3 s and found.
        EXPECT_TRUE(ensure());
    }
    node.command("storage " + kSudoKeyItem + " none");
    // The 0x22 allowance was written inside the block above. A fresh account keeps the storage
    // read from finding it, so the Sudo checks below are reached.
    pk.fill(0x23);
    EXPECT_EQ(ensure().error(),
              "Sudo::Key is not set; Alice/Sudo storage provisioning is unavailable");
    // A value that is not hex is reported as it stands.
    node.command("storage " + kSudoKeyItem + " 0xzz");
    EXPECT_EQ(ensure().error(), "invalid Sudo::Key hex: 0xzz");
    node.command("storage " + kSudoKeyItem + " 0x" + kAlice);
    // The Sudo key matches again, but the metadata has no Sudo pallet.
    node.command("metadata nosudo");
    EXPECT_EQ(ensure().error(), "Sudo pallet not found in metadata \u2014 chain may not have sudo");
    // The only accepted extrinsic is the one from the block; none of the refusals submitted
    // anything.
    EXPECT_EQ(node.command("accepted"), "accepted 1");
    // An error reply is not "no allowance": nothing further is sent.
    node.command("fault error");
    requests();
    EXPECT_EQ(ensure().error(),
              R"(JSON-RPC error from node: {"code":-32000,"message":"stand-in fault"})");
    // Only the allowance read was sent.
    EXPECT_EQ(requests().size(), 1u);
    node.command("fault error off");
    // Every endpoint for ChainId::Polkadot fails, and the message carries no step prefix.
    EXPECT_EQ(reg::ensure_statement_allowance(pk, ChainId::Polkadot).error(),
              "all RPC endpoints failed for registration");
}

// Slow (about 30 s): the allowance never shows up.
TEST_F(PeopleChain, AllowanceThatNeverShowsUpTimesOut) {
    std::array<std::uint8_t, 32> pk;
    pk.fill(0x33);
    // With this setting the allowance never appears. The error gives the submitted transaction
    // hash and the 30 s timeout.
    node.command("sudodelay -1");
    const auto e = reg::ensure_statement_allowance(pk, ChainId::PaseoPeopleNext).error();
    EXPECT_TRUE(e.starts_with("extrinsic submitted (tx=0x")) << e;
    EXPECT_TRUE(e.ends_with(") but allowance not found after 30s")) << e;
}

}  // namespace

}  // namespace people_chain_standin_test
