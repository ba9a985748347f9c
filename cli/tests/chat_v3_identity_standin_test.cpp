// chat-e2e-v3-identity-selection as a process against the statement-store stand-in: every line in
// both dialects, flag errors, and the run failing when the node withholds the freshest record's
// echo or announces it stale, re-signed or altered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon_test/chat_peers.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/tampered_runs.hpp"
#include "quillon_test/text.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

using quillon_test::lines_of;
using quillon_test::run_quillon;
using velmora_test::StandIn;

constexpr const char* kCommand = "chat-e2e-v3-identity-selection";
constexpr const char* kResult = "CHAT_V3_IDENTITY_SELECTION_E2E_RESULT=ok\n";

class ChatV3IdentitySelection : public ::testing::Test {
  protected:
    void SetUp() override {
        auto material = quillon_test::chat_material(quillon_test::kAlicePhrase, "alice.0001");
        account_ = velmora_text::hex(material.account_id);
        peer_ = files_.write("peer.json", material);
    }

    velmora_test::ProcessResult run(const StandIn& node, const std::string& dialect,
                                    std::vector<std::string> args) {
        args.insert(args.begin(), kCommand);
        return quillon_test::run_quillon_on_statement_store(node.url(), dialect, args);
    }

    quillon_test::MaterialFiles files_{"quillon-v3-identity"};
    std::string peer_, account_;
};

TEST_F(ChatV3IdentitySelection, EveryLineInBothDialects) {
    const std::string xid_hex =
        velmora_text::hex(quillon_test::identity_selection_peer().identity.xid);
    for (const std::string dialect : {"priority", "expiry"}) {
        StandIn node("statement-store/node.mjs", {"--dialect", dialect});
        auto r = run(node, dialect, {"--label", "run \"1\"\nnext", "--peer", peer_});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kResult);
        std::vector<std::string> expected;
        for (int i = 1; i <= 4; ++i) {
            expected.push_back("SUBSCRIBE_CONNECTED=" + node.url());
            expected.push_back("SUBSCRIBE_READY id=sub-" + std::to_string(i));
        }
        expected.push_back(R"(CHAT_V3_IDENTITY_SELECTION_LABEL=run "1"\nnext)");
        expected.push_back("CHAT_V3_IDENTITY_SELECTION_TOPIC=chat/v3/identity/" + account_);
        expected.push_back("CHAT_V3_IDENTITY_SELECTION_XID=0x" + xid_hex);
        expected.push_back("CHAT_V3_IDENTITY_SELECTION_IGNORED=2");
        EXPECT_EQ(lines_of(r.err), expected) << dialect;
        // Four statements stored, every subscription gone.
        EXPECT_EQ(node.command("count"), "count 4 0") << dialect;
    }
}

TEST_F(ChatV3IdentitySelection, FlagErrorsComeBeforeAnyConnection) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "missing --peer"},
        {{"--label", "x"}, "missing --peer"},
        {{"--peer"}, "missing --peer"},
        {{"--peer", "p", "--alice", "a"}, "unexpected chat-e2e-v3-identity-selection arg: --alice"},
        {{"--bob", "b"}, "unexpected chat-e2e-v3-identity-selection arg: --bob"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), kCommand);
        auto r = run_quillon(args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err, "Error: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    auto missing = run_quillon({kCommand, "--peer", files_.path("absent.json")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find("SUBSCRIBE_"), std::string::npos) << missing.err;
}

// The node mistreats the fourth statement, the freshest record: withheld, replaced by the older
// valid record, re-signed by another account, or with a byte of its record flipped. Each run
// waits out the 75-second deadline of the last publication; all run side by side.
TEST_F(ChatV3IdentitySelection, FreshestRecordTamperedOrWithheldFails) {
    const std::vector<std::string> kinds = {"withhold", "replay", "resign", "flip"};
    std::vector<std::string> tampers;
    for (const auto& kind : kinds)
        tampers.push_back(kind + " 4");
    const auto runs = quillon_test::run_tampered(tampers, [&](const StandIn& node) {
        return run(node, "expiry", {"--peer", peer_, "--label", "now"});
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kinds[i]);
        // The first three echoes were taken, the fourth never.
        quillon_test::expect_stopped_at(runs[i], 4);
        EXPECT_EQ(runs[i].result.err.find("CHAT_V3_IDENTITY_SELECTION_"), std::string::npos);
    }
}

}  // namespace
