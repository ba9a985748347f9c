/*
 * Checks that ChainClient::with_config builds one default entry per chain from its config, and
 * that separate clients share no state, handles or bridge.
 */
#include <gtest/gtest.h>

#include "velmora_chain/client.hpp"

namespace {

using namespace velmora_chain;
using velmora_chain_core::ChainId;

TEST(ChainClient, WithConfigFillsOneEntryPerChain) {
    auto client = ChainClient::with_config({"polkadot-cobrel", "/tmp/x"});
    EXPECT_EQ(client.config()->name, "polkadot-cobrel");
    // The state machine is read under its own mutex, as other users of it would.
    std::lock_guard lock(client.state_machine()->mutex);
    const auto& machine = client.state_machine()->value;
    EXPECT_EQ(machine.store().config, client.config());
    const auto& entries = machine.entries();
    // One entry per chain: 14 in all.
    ASSERT_EQ(entries.size(), 14u);
    for (const auto& [chain, e] : entries) {
        SCOPED_TRACE(e.db_key);
        EXPECT_EQ(e.chain_id, chain);
        EXPECT_EQ(e.state, (velmora_chain_core::ChainEntryState{0, ""}));
        EXPECT_EQ(e.size_setting, 1000u);
        EXPECT_EQ(e.db_key, velmora_chain_core::para_db_key(chain));
        // Only chains whose id is 3 or less carry chain specs.
        EXPECT_EQ(e.chain_specs.has_value(), static_cast<int>(chain) <= 3);
    }
    EXPECT_EQ(entries.at(ChainId::PolkadotAssetHub).db_key, "PolkadotAssetHub");
    EXPECT_EQ(entries.at(ChainId::PaseoPeopleNext).relay_key, "paseo-relay");
    // A chain with no known relay gets "unknown-relay" as its relay key.
    EXPECT_EQ(entries.at(ChainId::Bitcoin).relay_key, "unknown-relay");
    // Entries 0 and 2 carry the Polkadot relay document, 1 and 3 the Paseo one, shared.
    EXPECT_EQ(entries.at(ChainId::PolkadotAssetHub).chain_specs->relay.data(),
              entries.at(ChainId::PolkadotPeople).chain_specs->relay.data());
    EXPECT_EQ(entries.at(ChainId::PaseoAssetHub).chain_specs->relay.data(),
              entries.at(ChainId::PaseoBulletin).chain_specs->relay.data());
    EXPECT_NE(entries.at(ChainId::PolkadotAssetHub).chain_specs->relay.data(),
              entries.at(ChainId::PaseoAssetHub).chain_specs->relay.data());
}

TEST(ChainClient, TwoClientsShareNothing) {
    auto a = ChainClient::with_config({"a", ""});
    auto b = ChainClient::with_config({"b", ""});
    EXPECT_NE(a.state_machine(), b.state_machine());
    EXPECT_NE(a.handles(), b.handles());
    EXPECT_NE(a.bridge(), b.bridge());
    auto bridge = a.bridge();
    // Repeated calls return the same bridge.
    EXPECT_EQ(bridge, a.bridge());
    EXPECT_TRUE(a.handles()->value.empty());
}

}  // namespace
