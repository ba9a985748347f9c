// chat-e2e-v3 as a process against the statement-store stand-in: every marker line in both
// dialects, and the run stopping at the statement a node withholds, alters or replaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/chat_v3.hpp"
#include "quillon/material.hpp"
#include "quillon_test/material_files.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/tampered_runs.hpp"
#include "quillon_test/text.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_wallet/derive.hpp"

namespace {

using namespace quillon_test;
using velmora_test::StandIn;

// The XID of a fixed identity seed, in the marker's form.
std::string xid_of(const velmora_secret::SecretArray<32>& seed) {
    const auto key = velmora_wallet::Ed25519Keypair::from_seed(seed.span());
    return velmora_text::hex_prefixed(
        velmora_crypto::v3::identity::derive_xid_from_ed25519_public_key(key.public_key()));
}

class ChatE2eV3 : public ChatMaterialFiles {
  protected:
    velmora_test::ProcessResult run(const StandIn& node, const std::string& dialect,
                                    std::vector<std::string> args) {
        args.insert(args.begin(), "chat-e2e-v3");
        return run_quillon_on_statement_store(node.url(), dialect, args);
    }
    velmora_test::ProcessResult run(const StandIn& node, const std::string& dialect = "expiry",
                                    const std::string& label = "L") {
        return run(node, dialect, {"--alice", alice_, "--bob", bob_, "--label", label});
    }
};

TEST_F(ChatE2eV3, EveryMarkerInBothDialects) {
    for (const std::string dialect : {"priority", "expiry"}) {
        SCOPED_TRACE(dialect);
        StandIn node("statement-store/node.mjs", {"--dialect", dialect});
        auto r = run(node, dialect, "run 1");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "CHAT_V3_E2E_RESULT=ok\n");
        auto got = lines_of(r.err);
        ASSERT_EQ(got.size(), 5u + 7u * 2u + 2u + 4u) << r.err;
        std::vector<std::string> expected = {
            "CHAT_V3_LABEL=run 1",
            "CHAT_V3_ALICE_USERNAME=alice.0001",
            "CHAT_V3_BOB_USERNAME=bob.0002",
            "CHAT_V3_ALICE_XID=" + xid_of(quillon::alice_identity_seed()),
            "CHAT_V3_BOB_XID=" + xid_of(quillon::bob_identity_seed()),
        };
        for (int sub = 1; sub <= 7; ++sub) {
            expected.push_back("SUBSCRIBE_CONNECTED=" + node.url());
            expected.push_back("SUBSCRIBE_READY id=sub-" + std::to_string(sub));
            if (sub == 1)
                expected.push_back("CHAT_V3_alice_IDENTITY_TOPIC=chat/v3/identity/" +
                                   alice_account_);
            if (sub == 2)
                expected.push_back("CHAT_V3_bob_IDENTITY_TOPIC=chat/v3/identity/" + bob_account_);
        }
        const std::size_t fixed = expected.size();
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + fixed), expected);
        // Room ids and their message topics, distinct per device.
        const std::string room = got[fixed].substr(std::string("CHAT_V3_ROOM_ID=0x").size());
        const std::string tablet_room =
            got[fixed + 2].substr(std::string("CHAT_V3_TABLET_ROOM_ID=0x").size());
        EXPECT_EQ(got[fixed], "CHAT_V3_ROOM_ID=0x" + room);
        EXPECT_EQ(room.size(), 64u);
        EXPECT_EQ(got[fixed + 1], "CHAT_V3_DM_TOPIC=chat/v3/dm/" + room);
        EXPECT_EQ(got[fixed + 2], "CHAT_V3_TABLET_ROOM_ID=0x" + tablet_room);
        EXPECT_EQ(got[fixed + 3], "CHAT_V3_TABLET_DM_TOPIC=chat/v3/dm/" + tablet_room);
        EXPECT_NE(room, tablet_room);
        // Seven statements (two identities, two inits, two messages, one reply), no
        // subscription left.
        EXPECT_EQ(node.command("count"), "count 7 0");

        // The same label again: the same texts, new sessions.
        auto again = run(node, dialect, "run 1");
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err.find(room), std::string::npos);
        EXPECT_EQ(node.command("count"), "count 14 0");
    }
}

TEST_F(ChatE2eV3, FlagAndMaterialErrors) {
    StandIn node("statement-store/node.mjs");
    auto m = chat_material(kCarolPhrase, "carol.0003");
    m.account_id = {};  // not the phrase's account
    const auto other = files_.write("other.json", m);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--bob", bob_}, "Error: missing --alice\n"},
        {{"--alice", alice_}, "Error: missing --bob\n"},
        {{"--alice", alice_, "--bob", bob_, "--key-dir", "k"},
         "Error: unexpected chat-e2e-v3 arg: --key-dir\n"},
        {{"--alice", alice_, "--bob", other}, "Error: derived signer pubkey mismatch: root=0x"},
    };
    for (const auto& c : cases) {
        auto r = run(node, "expiry", c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    }
    EXPECT_EQ(node.command("count"), "count 0 0");
}

// A node that withholds, alters or replaces one statement: the run waits out the 75-second
// deadline of that statement's echo and fails there, after every earlier echo arrived. Each run
// waits the full deadline; all run side by side.
TEST_F(ChatE2eV3, NodeFaultsStopTheRunAtTheirStatement) {
    struct Case {
        std::string tamper;  // "<how> <n>": the n-th statement of the run
        int stuck;           // the publication (1-7) whose echo never comes
        std::string why;
    };
    const std::vector<Case> cases = {
        {"resign 1", 1, "Alice's identity re-signed by another account"},
        {"withhold 4", 4, "the tablet's init dropped after the phone's was echoed"},
        {"flip 5", 5, "a byte of the phone's message flipped"},
        {"wrongsigner 6", 6, "the tablet's message with a forged signature"},
        {"replay 7", 7, "Alice's message on the room topic in place of Bob's reply"},
    };
    std::vector<std::string> tampers;
    for (const auto& c : cases)
        tampers.push_back(c.tamper);
    const auto runs = run_tampered(tampers, [&](const StandIn& node) { return run(node); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        expect_stopped_at(runs[i], cases[i].stuck);
    }
}

}  // namespace
