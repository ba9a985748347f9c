// chat-e2e as a process against the statement-store stand-in: every marker line in both
// dialects, and each check failing when the node tampers with what it announces.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "quillon_test/material_files.hpp"
#include "quillon_test/run.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace quillon_test;

using quillon_test::run_quillon;
using velmora_test::StandIn;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class ChatE2e : public ChatMaterialFiles {
  protected:
    velmora_test::ProcessResult run(const StandIn& node, const std::string& dialect,
                                    const std::string& label,
                                    const std::string& command = "chat-e2e") {
        return run_quillon_on_statement_store(
            node.url(), dialect, {command, "--alice", alice_, "--bob", bob_, "--label", label});
    }
};

TEST_F(ChatE2e, EveryMarkerInBothDialects) {
    for (const std::string dialect : {"priority", "expiry"}) {
        StandIn node("statement-store/node.mjs", {"--dialect", dialect});
        auto r = run(node, dialect, "run \"1\"\nnext");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string request = "chat-request:" + bob_account_;
        const std::string to_bob = "chat/mailbox/" + bob_account_;
        const std::string to_alice = "chat/mailbox/" + alice_account_;
        auto wait = [&](const std::string& channel, int sub, const std::string& marker) {
            return std::vector<std::string>{
                "SUBSCRIBE_CONNECTED=" + node.url(),
                "SUBSCRIBE_READY channel=" + channel + " id=sub-" + std::to_string(sub),
                marker + "=ok channel=" + channel, "SUBSCRIBE_RECEIVE=ok channel=" + channel};
        };
        auto got = lines(r.err);
        ASSERT_EQ(got.size(), 23u) << r.err;
        EXPECT_EQ(got[0], "ALICE_ACCOUNT=0x" + alice_account_);
        EXPECT_EQ(got[1], "ALICE_USERNAME=alice.0001");
        EXPECT_EQ(got[2], "BOB_ACCOUNT=0x" + bob_account_);
        EXPECT_EQ(got[3], "BOB_USERNAME=bob.0002");
        EXPECT_EQ(got[4].rfind("SESSION_AES_KEY=0x", 0), 0u);
        EXPECT_EQ(got[5].rfind("ALICE_OUTBOUND_ROOM=0x", 0), 0u);
        EXPECT_EQ(got[6].rfind("BOB_OUTBOUND_ROOM=0x", 0), 0u);
        std::vector<std::string> rest(got.begin() + 7, got.end());
        std::vector<std::string> expected;
        for (auto& l : wait(request, 1, "REQUEST_SUBMIT"))
            expected.push_back(l);
        expected.push_back("REQUEST_RECEIVE=ok");
        for (auto& l : wait(to_bob, 2, "ROOM_SUBMIT_A_TO_B"))
            expected.push_back(l);
        expected.push_back(R"(ROOM_RECEIVE_A_TO_B=ok text="chat-e2e room a-to-b run \"1\"\nnext")");
        for (auto& l : wait(to_alice, 3, "ROOM_SUBMIT_B_TO_A"))
            expected.push_back(l);
        expected.push_back(R"(ROOM_RECEIVE_B_TO_A=ok text="chat-e2e room b-to-a run \"1\"\nnext")");
        expected.push_back("CHAT_E2E_RESULT=ok");
        EXPECT_EQ(rest, expected) << dialect;
        // Three statements stored, every subscription gone.
        EXPECT_EQ(node.command("count"), "count 3 0");
        EXPECT_EQ(lines(node.command("list")).size(), 1u);
    }
}

// Bob's request channel carries, in front of Alice's request, an unsigned statement whose data is
// a chat-request document with 100,000 nested arrays for its ciphertext: the scenario passes it
// by (nobody's signature, so its data is never read) and goes on to Alice's request.
TEST_F(ChatE2e, StrangersDeeplyNestedRequestIsPassedBy) {
    namespace ss = velmora_encoding::statement_store;
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    const auto alice = chat_material(kAlicePhrase, "alice.0001");
    const std::string data = R"({"ciphertext":)" + std::string(100000, '[') +
                             std::string(100000, ']') +
                             R"(,"encrypted":true,"senderIdentifierKey":")" +
                             velmora_text::hex(alice.identifier_key) + R"("})";
    const ss::Topic topics[1] = {ss::string_to_topic("chat-request:" + bob_account_)};
    // Our writer refuses data past 64 KiB, so the data field (the last one) is written here: an
    // one-byte one ("x", length byte 4) is replaced by the four-byte compact length and the
    // document.
    const std::uint8_t placeholder[1] = {'x'};
    auto payload = ss::build_signing_payload_with_dialect(false, 1700000000, std::nullopt,
                                                          std::nullopt, 0, topics, placeholder);
    ASSERT_TRUE(payload) << payload.error();
    ASSERT_EQ(payload->payload.end()[-2], 4);
    ASSERT_EQ(payload->payload.end()[-1], 'x');
    // Without the proof: the count of its own fields (one compact byte), then the fields.
    std::vector<std::uint8_t> statement = {
        static_cast<std::uint8_t>((payload->field_count - 1) << 2)};
    statement.insert(statement.end(), payload->payload.begin(), payload->payload.end() - 2);
    const std::uint32_t length = static_cast<std::uint32_t>(data.size()) << 2 | 2;
    for (int i = 0; i < 4; ++i)
        statement.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    statement.insert(statement.end(), data.begin(), data.end());
    node.command("inject " + velmora_text::hex_prefixed(statement));

    auto r = run(node, "expiry", "deep");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("REQUEST_RECEIVE=ok\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("CHAT_E2E_RESULT=ok\n"), std::string::npos) << r.err;
}

TEST_F(ChatE2e, SecondGenerationEveryMarker) {
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    auto r = run(node, "expiry", "L", "chat-e2e-v2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto got = lines(r.err);
    ASSERT_EQ(got.size(), 7u + 6u * 4u + 1u) << r.err;
    EXPECT_EQ(got[0], "CHAT_V2_ALICE_ACCOUNT=0x" + alice_account_);
    EXPECT_EQ(got[1], "CHAT_V2_ALICE_USERNAME=alice.0001");
    EXPECT_EQ(got[2], "CHAT_V2_BOB_ACCOUNT=0x" + bob_account_);
    EXPECT_EQ(got[3], "CHAT_V2_BOB_USERNAME=bob.0002");
    EXPECT_EQ(got[4].rfind("CHAT_V2_AES_KEY=0x", 0), 0u);
    EXPECT_EQ(got[5].rfind("CHAT_V2_ALICE_OWN_SESSION=0x", 0), 0u);
    EXPECT_EQ(got[6].rfind("CHAT_V2_BOB_OWN_SESSION=0x", 0), 0u);
    const char* steps[] = {"REQUEST",    "ACCEPT",      "TEXT_A_TO_B",
                           "ACK_B_TO_A", "TEXT_B_TO_A", "ACK_A_TO_B"};
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        expected.push_back("SUBSCRIBE_CONNECTED=" + node.url());
        expected.push_back("SUBSCRIBE_READY id=sub-" + std::to_string(i + 1));
        expected.push_back(std::string("CHAT_V2_") + steps[i] + "_SUBMIT=ok");
        expected.push_back(std::string("CHAT_V2_") + steps[i] + "_RECEIVE=ok");
    }
    expected.push_back("CHAT_E2E_V2_RESULT=ok");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 7, got.end()), expected);
    EXPECT_EQ(node.command("count"), "count 6 0");

    // A second run on the same node skips the first run's statements (other ids and texts).
    node.command("tamper replay");
    auto again = run(node, "expiry", "M", "chat-e2e-v2");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("Error: timed out waiting for matching v2 statement"),
              std::string::npos)
        << again.err;
}

// Each run waits out the 75-second deadline of its first wait; all run side by side.
TEST_F(ChatE2e, TamperedAnnouncementsFailTheChecks) {
    struct Case {
        std::string command, kind, error;
    };
    std::vector<Case> cases;
    for (const char* kind : {"withhold", "replay", "reorder", "wrongsigner"}) {
        cases.push_back(
            {"chat-e2e", kind,
             "Error: timed out waiting for statement on channel chat-request:" + bob_account_});
        cases.push_back(
            {"chat-e2e-v2", kind, "Error: timed out waiting for matching v2 statement"});
    }
    std::vector<std::unique_ptr<StandIn>> nodes;
    for (const auto& c : cases) {
        nodes.push_back(std::make_unique<StandIn>("statement-store/node.mjs"));
        if (c.kind == "replay") {
            // An earlier run leaves Alice's genuine request on Bob's channel.
            ASSERT_EQ(run(*nodes.back(), "expiry", "earlier", c.command).status, 0);
        }
        nodes.back()->command("tamper " + c.kind);
    }
    std::vector<std::future<velmora_test::ProcessResult>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        runs.push_back(std::async(std::launch::async, [&, i] {
            return run(*nodes[i], "expiry", "now", cases[i].command);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto r = runs[i].get();
        const std::string name = cases[i].command + " " + cases[i].kind;
        EXPECT_EQ(r.status, 1) << name;
        // The request was accepted by the node, never by the receiving side.
        EXPECT_NE(r.err.find("REQUEST_SUBMIT=ok"), std::string::npos) << name;
        EXPECT_EQ(r.err.find("REQUEST_RECEIVE=ok"), std::string::npos) << name;
        EXPECT_NE(r.err.find(cases[i].error), std::string::npos) << name << "\n" << r.err;
    }
}

}  // namespace
