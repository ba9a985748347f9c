// chat-e2e-v3-broadcast as a process against the statement-store stand-in: every marker in both
// dialects, and a run that stops when the node mistreats the statement a check depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/broadcast_fixture.hpp"
#include "quillon/chat_v3.hpp"
#include "quillon_test/material_files.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/tampered_runs.hpp"
#include "quillon_test/text.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace quillon_test;
using velmora_test::StandIn;

class ChatV3Broadcast : public ChatMaterialFiles {
  protected:
    velmora_test::ProcessResult run(const StandIn& node, const std::string& dialect,
                                    const std::string& label) {
        return run_quillon_on_statement_store(
            node.url(), dialect,
            {"chat-e2e-v3-broadcast", "--alice", alice_, "--bob", bob_, "--label", label});
    }
};

TEST_F(ChatV3Broadcast, EveryMarkerInBothDialects) {
    // The users as the command builds them, for their XIDs.
    auto pair = quillon::read_chat_v3_pair(
        "chat-e2e-v3-broadcast", std::vector<std::string>{"--alice", alice_, "--bob", bob_});
    ASSERT_TRUE(pair) << pair.error().message();
    const auto& alice = pair->alice;
    const auto& bob = pair->bob;
    const std::string label = "run \"1\"";
    const auto channel = velmora_text::hex(quillon::broadcast_fixture_for_label(label).channel_id);

    for (const std::string dialect : {"priority", "expiry"}) {
        StandIn node("statement-store/node.mjs", {"--dialect", dialect});
        auto r = run(node, dialect, label);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "CHAT_V3_BROADCAST_E2E_RESULT=ok\n");
        std::vector<std::string> expected = {
            "CHAT_V3_BROADCAST_LABEL=run \"1\"",
            "CHAT_V3_BROADCAST_ALICE_USERNAME=alice.0001",
            "CHAT_V3_BROADCAST_BOB_USERNAME=bob.0002",
            "CHAT_V3_BROADCAST_ALICE_XID=0x" + velmora_text::hex(alice.identity.xid),
            "CHAT_V3_BROADCAST_BOB_XID=0x" + velmora_text::hex(bob.identity.xid),
        };
        // Two identities, two distributions and four message publications, each on its own
        // subscription; only the identity publications add a line of their own.
        for (int sub = 1; sub <= 8; ++sub) {
            expected.push_back("SUBSCRIBE_CONNECTED=" + node.url());
            expected.push_back("SUBSCRIBE_READY id=sub-" + std::to_string(sub));
            if (sub == 1)
                expected.push_back("CHAT_V3_broadcast_alice_IDENTITY_TOPIC=chat/v3/identity/" +
                                   velmora_text::hex(alice.account_id));
            if (sub == 2)
                expected.push_back("CHAT_V3_broadcast_bob_IDENTITY_TOPIC=chat/v3/identity/" +
                                   velmora_text::hex(bob.account_id));
        }
        for (const std::string& line : {
                 "CHAT_V3_BROADCAST_CHANNEL_ID=0x" + channel,
                 "CHAT_V3_BROADCAST_DISTRIBUTION_TOPIC=chat/v3/broadcast/" + channel +
                     "/distribution/0",
                 "CHAT_V3_BROADCAST_MESSAGE_TOPIC=chat/v3/broadcast/" + channel + "/message",
                 std::string("CHAT_V3_BROADCAST_FIRST_SEQ=0"),
                 std::string("CHAT_V3_BROADCAST_SECOND_SEQ=1"),
                 std::string("CHAT_V3_BROADCAST_ROTATED_SEQ=0"),
             })
            expected.push_back(line);
        EXPECT_EQ(lines_of(r.err), expected) << dialect;
        // Eight statements stored (the duplicate is a statement of its own), no subscription left.
        EXPECT_EQ(node.command("count"), "count 8 0") << dialect;
    }
}

TEST_F(ChatV3Broadcast, ArgumentErrorsBeforeAnyNode) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "missing --alice"},
        {{"--alice", alice_}, "missing --bob"},
        {{"--alice", alice_, "--bob", bob_, "--channel", "c"},
         "unexpected chat-e2e-v3-broadcast arg: --channel"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> argv = {"chat-e2e-v3-broadcast"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_quillon(argv);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.err, "Error: " + message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A node that withholds, alters or replaces one statement stops the run at that publication.
TEST_F(ChatV3Broadcast, MistreatedStatementsStopTheRun) {
    struct Case {
        std::string tamper;  // "<how> <n>": the n-th statement of the run
        int stuck;           // the publication (1-8) whose echo never comes
        std::string why;
    };
    const std::vector<Case> cases = {
        {"resign 3", 3, "generation-0 distribution re-signed by another account"},
        {"flip 4", 4, "first broadcast with a flipped byte"},
        {"replay 5", 5, "the first broadcast replayed in place of the second"},
        {"withhold 6", 6, "duplicate publication of the second broadcast withheld"},
        {"withhold 7", 7, "rotated distribution withheld"},
        {"replay 8", 8, "an older broadcast replayed in place of the rotated one"},
    };
    std::vector<std::string> tampers;
    for (const auto& c : cases)
        tampers.push_back(c.tamper);
    const auto runs =
        run_tampered(tampers, [&](const StandIn& node) { return run(node, "expiry", "T"); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        expect_stopped_at(runs[i], cases[i].stuck);
    }
}

}  // namespace
