/*
 * Checks the fixed chain table and the endpoint settings. It covers the fourteen chain ids with
 * their names, keys and relays, the embedded JSON chain specifications, and how
 * ChainStateMachine::set_state treats present and absent entries. It also checks how the People
 * RPC environment variables replace the built-in endpoint defaults or fall back to them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmora_chain_core/chain.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_chain_core/state_machine.hpp"
#include "velmora_test/env.hpp"

namespace {

using namespace velmora_chain_core;

TEST(ChainId, NamesAndRelayKeys) {
    // The enum-order loop at the end of this test and the cast loop in the next test both rely on
    // this count of 14.
    ASSERT_EQ(all_chains().size(), 14u);
    EXPECT_EQ(para_db_key(ChainId::PolkadotAssetHub), "PolkadotAssetHub");
    EXPECT_EQ(para_db_key(ChainId::PaseoPeopleNext), "PaseoPeopleNext");
    EXPECT_EQ(chain_name(ChainId::BitcoinSignet), "BitcoinSignet");
    EXPECT_EQ(display_name(ChainId::PaseoPeopleNext), "Paseo People Next");
    // Each chain under a relay maps to that relay's key: a Paseo chain gives "paseo-relay" and a
    // Polkadot chain gives "polkadot-relay".
    EXPECT_EQ(relay_key(ChainId::PaseoPeopleNext), "paseo-relay");
    EXPECT_EQ(relay_key(ChainId::PolkadotBulletin), "polkadot-relay");
    // Chains with no relay get the fallback "unknown-relay"; the streamed chain name says which
    // one failed.
    for (auto c : {ChainId::Orvaline, ChainId::OrvalinePeople, ChainId::Ethereum,
                   ChainId::EthereumSepolia, ChainId::Bitcoin, ChainId::BitcoinSignet})
        EXPECT_EQ(relay_key(c), "unknown-relay") << chain_name(c);
    // all_chains() lists the ids in enum order, so each id's underlying value equals its position;
    // casting an index to ChainId depends on this.
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_EQ(static_cast<std::size_t>(all_chains()[i]), i);
}

TEST(ChainId, EmbeddedSpecificationsAreThePublishedDocuments) {
    struct Case {
        ChainId chain;
        const char* relay_id;
        const char* chain_id;
    };
    // Each case gives a chain that must carry embedded specs and the "id" field expected in its
    // relay and chain JSON documents.
    const Case cases[] = {
        {ChainId::PolkadotAssetHub, "polkadot", "asset-hub-polkadot"},
        {ChainId::PaseoAssetHub, "paseo", "asset-hub-paseo"},
        {ChainId::PolkadotPeople, "polkadot", "people-polkadot"},
        // The published bulletin document's own id.
        {ChainId::PaseoBulletin, "paseo", "bulletin-paseo"},
    };
    for (const auto& c : cases) {
        auto specs = embedded_chain_specs(c.chain);
        ASSERT_TRUE(specs) << chain_name(c.chain);
        EXPECT_EQ(nlohmann::json::parse(specs->relay)["id"], c.relay_id);
        EXPECT_EQ(nlohmann::json::parse(specs->chain)["id"], c.chain_id);
    }
    // Shared static data: the same bytes every time.
    EXPECT_EQ(embedded_chain_specs(ChainId::PolkadotAssetHub)->relay.data(),
              embedded_chain_specs(ChainId::PolkadotPeople)->relay.data());
    // With ids in enum order, values 4 to 13 are every remaining chain, and none has embedded
    // specs, so only the first four ids can have them.
    for (std::size_t i = 4; i < 14; ++i)
        EXPECT_FALSE(embedded_chain_specs(static_cast<ChainId>(i)));
}

TEST(ChainStateMachine, SetStateOnlyTouchesExistingEntries) {
    // The constructor argument becomes the store, and store() below returns it unchanged.
    ChainStateMachine<int> machine(7);
    ChainEntry entry{.relay_key = "r",
                     .db_key = "PaseoAssetHub",
                     .chain_specs = std::nullopt,
                     .aux_state = {},
                     .state = {1, ""},
                     .display_name = "Paseo Asset Hub",
                     .chain_id = ChainId::PaseoAssetHub,
                     .size_setting = 1000};
    machine.insert(ChainId::PaseoAssetHub, entry);
    machine.set_state(ChainId::PaseoAssetHub, {0, ""});
    // Bitcoin was never inserted, so this call must neither add an entry nor fail; the size check
    // of 1 proves nothing was created.
    machine.set_state(ChainId::Bitcoin, {5, "x"});
    ASSERT_EQ(machine.entries().size(), 1u);
    // The inserted state {1, ""} was replaced by {0, ""}, and the call for the absent Bitcoin key
    // left it untouched.
    EXPECT_EQ(machine.entries().at(ChainId::PaseoAssetHub).state, (ChainEntryState{0, ""}));
    EXPECT_EQ(machine.store(), 7);
}

TEST(PeopleEndpoints, SettingsReplaceTheDefaults) {
    {
        // Passing nullopt unsets both variables for this inner block, so only the built-in
        // defaults apply here.
        velmora_test::ScopedEnv a(kPolkadotPeopleRpcVar, std::nullopt);
        velmora_test::ScopedEnv b(kPaseoPeopleNextRpcVar, std::nullopt);
        // With no setting, PolkadotPeople has two default endpoints, PaseoPeopleNext has its
        // single default, and a non-People chain such as Polkadot has none.
        EXPECT_EQ(people_endpoints(ChainId::PolkadotPeople).size(), 2u);
        EXPECT_EQ(people_endpoints(ChainId::PaseoPeopleNext),
                  std::vector<std::string>{kDefaultPaseoPeopleNextRpc});
        EXPECT_TRUE(people_endpoints(ChainId::Polkadot).empty());
        EXPECT_EQ(default_attestation_endpoint(), kDefaultPaseoPeopleNextRpc);
    }
    velmora_test::ScopedEnv a(kPolkadotPeopleRpcVar, " http://a:1 , ,http://b:2,");
    // A setting of only blanks and commas yields no endpoints, so the default list is used instead
    // of an empty one.
    velmora_test::ScopedEnv b(kPaseoPeopleNextRpcVar, " , ");
    EXPECT_EQ(people_endpoints(ChainId::PolkadotPeople),
              (std::vector<std::string>{"http://a:1", "http://b:2"}));
    EXPECT_EQ(people_endpoints(ChainId::PaseoPeopleNext),
              std::vector<std::string>{kDefaultPaseoPeopleNextRpc});
}

}  // namespace
