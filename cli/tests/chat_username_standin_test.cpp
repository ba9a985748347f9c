// chat-with-username-v2 against the People-chain and statement-store stand-ins, with a scripted
// phone (Bob) in this process that accepts, acknowledges and replies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/statement_submit.hpp"
#include "quillon/statement_wait.hpp"
#include "quillon_test/chat_peers.hpp"
#include "quillon_test/run.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/standin.hpp"

// Its own namespace: the test files of an executable are compiled together in batches.
namespace chat_username_standin_test {

namespace {

using namespace quillon_test;
using nlohmann::json;
using velmora_test::ScopedEnv;
using velmora_test::StandIn;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;
namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class ChatWithUsername : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quillon-chat-username-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        options_.env["TMPDIR"] = (dir_ / "tmp").string();
        options_.env[velmora_chain_core::kPaseoPeopleNextRpcVar] = people_.http_url();
        options_.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = store_.url();
        options_.env["COBREL_STATEMENT_STORE_DIALECT"] = "expiry";
        options_.env["TAMBERLY_ATTESTER"] = std::nullopt;
        options_.env["TAMBERLY_ATTESTER_SS58"] = std::nullopt;
        options_.timeout = std::chrono::seconds(150);
        auto claimed = run_quillon(
            {"claim-username", "--mnemonic", kBobPhrase, "--username", "bob"}, options_);
        EXPECT_EQ(claimed.status, 0) << claimed.err;
        bob_username_ = json::parse(claimed.out)["fullUsername"];
        auto path = dir_ / "alice.json";
        std::ofstream(path) << chat_material(kAlicePhrase, "alice.0001").file_json().dump();
        alice_file_ = path.string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    velmora_test::ProcessResult run(std::vector<std::string> extra,
                                    const std::string& label = "L") {
        std::vector<std::string> args{
            "chat-with-username-v2", "--sender", alice_file_, "--recipient-username",
            bob_username_,           "--label",  label};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quillon(args, options_);
    }

    // Every line of a run labelled `label` that the phone answered, its subscriptions numbered
    // from `first_sub` on the node.
    std::vector<std::string> answered_lines(const std::string& label, int first_sub) const {
        const auto bob = chat_peer(kBobPhrase, "bob");
        const auto alice = chat_peer(kAlicePhrase, "alice");
        return {
            "CHAT_V2_TARGET_USERNAME=" + bob_username_,
            "CHAT_V2_TARGET_ACCOUNT=" + quillon::hex_prefixed(bob.account_id),
            "CHAT_V2_TARGET_IDENTIFIER_KEY=" + quillon::hex_prefixed(bob.identifier_key),
            "CHAT_V2_SENDER_USERNAME=alice.0001",
            "CHAT_V2_SENDER_ACCOUNT=" + quillon::hex_prefixed(alice.account_id),
            "ACTION_REQUIRED=open the iOS v2 app for " + bob_username_ +
                " and accept the incoming request from alice.0001",
            "SUBSCRIBE_CONNECTED=" + store_.url(),
            "SUBSCRIBE_READY id=sub-" + std::to_string(first_sub),
            "CHAT_V2_REQUEST_SUBMIT=ok",
            "CHAT_V2_ACCEPT_RECEIVE=ok transport_id=phone-accept-t",
            "CHAT_V2_ACCEPT_MESSAGE_ID=phone-accept-t-m",
            "SUBSCRIBE_CONNECTED=" + store_.url(),
            "SUBSCRIBE_READY id=sub-" + std::to_string(first_sub + 1),
            "CHAT_V2_TEXT_SUBMIT=ok text=\"chat-with-username-v2 hello " + label + "\"",
            "CHAT_V2_TEXT_ACK=ok response_code=0",
            "ACTION_REQUIRED=send a reply from the iOS v2 app for " + bob_username_ +
                " to continue the test",
            R"(CHAT_V2_INBOUND_TEXT=ok text="from the phone \"hi\"")",
            "CHAT_V2_INBOUND_ACK=ok",
            "CHAT_WITH_USERNAME_V2_RESULT=ok",
        };
    }

    StandIn people_{"people-chain/node.mjs"};
    StandIn store_{"statement-store/node.mjs", {"--dialect", "expiry"}};
    ScopedEnv endpoints_{"COBREL_STATEMENT_STORE_WS_ENDPOINTS", store_.url()};
    ScopedEnv dialect_{"COBREL_STATEMENT_STORE_DIALECT", "expiry"};
    velmora_test::ProcessOptions options_;
    fs::path dir_;
    std::string bob_username_, alice_file_;
};

// How Bob's phone behaves besides answering.
struct PhoneScript {
    // Added to the computer's clock for the phone's message timestamps: a phone whose clock lags
    // dates its messages before the computer's request.
    std::int64_t clock_offset_ms = 0;
    // Before its acceptance and before its reply, the phone first sends one dated an hour before
    // its own clock, as if left from an earlier conversation on the same session.
    bool stale_first = false;
    // The reply goes out before the follow-up's acknowledgement, as from a phone that answers
    // before it acknowledges.
    bool reply_before_ack = false;
};

// Bob's phone: answers each step of the conversation at once, on one subscription opened before
// the scenario starts. Returns what it saw, or the first failure.
std::string phone(std::promise<void>& ready, PhoneScript script = {}) {
    const auto alice = chat_peer(kAlicePhrase, "alice");
    const auto bob = chat_peer(kBobPhrase, "bob");
    const velmora_mobile::MobileChatEngine engine;
    auto session = *bob.wallet->chat_p256_session(alice.account_id, alice.identifier_key,
                                                  std::nullopt, std::nullopt);
    const auto clock = [&](std::int64_t shift_ms = 0) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(quillon::now_millis()) +
                                          script.clock_offset_ms + shift_ms);
    };
    constexpr std::int64_t kHourAgo = -3600 * 1000;
    auto waiter = quillon::StatementWaiter::open();
    ready.set_value();
    if (!waiter) return "open: " + waiter.error().message();
    std::string request_id;
    auto request = waiter->next(
        60,
        [&](const quillon::Statement& s) {
            auto r = quillon::decode_v2_chat_request_statement(s, bob, alice, engine);
            if (r) request_id = r->message_id;
            return r.has_value();
        },
        "no request");
    if (!request) return request.error().message();
    auto send_accept = [&](const std::string& transport, std::uint64_t at) {
        auto accepted = engine.v2_encode_chat_accepted_message(transport + "-m", at, request_id);
        auto accept = quillon::build_v2_transport_request_statement(engine, bob, session, transport,
                                                                    {*accepted});
        return quillon::submit_encoded_statement(*accept).has_value();
    };
    if (script.stale_first && !send_accept("phone-old-accept-t", clock(kHourAgo)))
        return "stale accept not sent";
    if (!send_accept("phone-accept-t", clock())) return "accept not sent";
    std::string followup_id, followup_text;
    auto followup = waiter->next(
        60,
        [&](const quillon::Statement& s) {
            auto m = quillon::decode_v2_transport_messages(s, session, engine);
            if (!m || m->second.empty() || m->second[0].content.kind != Kind::Text) return false;
            followup_id = m->first;
            followup_text = m->second[0].content.text;
            return true;
        },
        "no follow-up");
    if (!followup) return followup.error().message();
    auto send_ack = [&] {
        auto ack =
            quillon::build_v2_transport_response_statement(engine, bob, session, followup_id, 0);
        return quillon::submit_encoded_statement(*ack).has_value();
    };
    if (!script.reply_before_ack && !send_ack()) return "ack not sent";
    auto send_text = [&](const std::string& transport, std::uint64_t at, const std::string& body) {
        auto text = engine.v2_encode_text_message(transport + "-body", at, body);
        auto reply =
            quillon::build_v2_transport_request_statement(engine, bob, session, transport, {*text});
        return quillon::submit_encoded_statement(*reply).has_value();
    };
    if (script.stale_first && !send_text("phone-old-reply", clock(kHourAgo), "an old reply"))
        return "stale reply not sent";
    if (!send_text("phone-reply", clock(), "from the phone \"hi\"")) return "reply not sent";
    if (script.reply_before_ack && !send_ack()) return "ack not sent";
    auto reply_ack = waiter->next(
        60,
        [&](const quillon::Statement& s) {
            auto r = quillon::decode_v2_transport_response(s, session, engine);
            return r && r->first == "phone-reply" && r->second == 0;
        },
        "no reply acknowledgement");
    waiter->close();
    if (!reply_ack) return reply_ack.error().message();
    return "ok " + followup_id + " " + followup_text;
}

TEST_F(ChatWithUsername, ScriptedPhoneAcceptsAcknowledgesAndReplies) {
    std::promise<void> ready;
    auto seen = ready.get_future();
    auto phone_run = std::async(std::launch::async, [&] { return phone(ready); });
    seen.wait();
    auto r = run({"--accept-timeout-secs", "60", "--reply-timeout-secs", "+60"});
    EXPECT_EQ(phone_run.get(), "ok msg-L chat-with-username-v2 hello L");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.err), answered_lines("L", 2));
}

// The phone's reply reaches the subscription before the follow-up's acknowledgement, or in the
// same notification on either side of it: the reply is taken all the same, and the run prints
// exactly what it prints when the reply comes last.
TEST_F(ChatWithUsername, AReplyBeforeOrBesideTheAcknowledgementIsNotMissed) {
    struct Case {
        const char* label;
        bool reply_before_ack;
        // Sent to the node before the run: the run stores its request, then the phone its
        // acceptance, the run its follow-up, and the phone its two answers (4th and 5th).
        const char* node_command;
    };
    const Case cases[] = {
        {"apart", true, nullptr},
        // The acknowledgement is held back and announced behind the reply.
        {"behind", false, "tamper reorder 4"},
        // The reply is held back and announced behind the acknowledgement.
        {"after", true, "tamper reorder 4"},
    };
    int first_sub = 1;  // the node numbers subscriptions across the cases: three per run
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.node_command) store_.command(c.node_command);
        std::promise<void> ready;
        auto seen = ready.get_future();
        auto phone_run = std::async(std::launch::async, [&] {
            return phone(ready, {.reply_before_ack = c.reply_before_ack});
        });
        seen.wait();
        auto r = run({"--accept-timeout-secs", "30", "--reply-timeout-secs", "10"}, c.label);
        const std::string label = c.label;
        EXPECT_EQ(phone_run.get(), "ok msg-" + label + " chat-with-username-v2 hello " + label);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines(r.err), answered_lines(label, first_sub + 1));
        EXPECT_EQ(r.out, "");
        first_sub += 3;
    }
}

TEST_F(ChatWithUsername, PhoneClocksMinutesBehindAreAnsweredAndStaleStatementsPassedOver) {
    struct Case {
        const char* label;
        PhoneScript script;
    };
    const Case cases[] = {
        {"lag5s", {.clock_offset_ms = -5000}},
        {"lag4min", {.clock_offset_ms = -4 * 60 * 1000}},
        // The hour-old acceptance names this run's request and still is not taken, nor is the
        // hour-old text taken for the reply.
        {"stale", {.clock_offset_ms = -90 * 1000, .stale_first = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::promise<void> ready;
        auto seen = ready.get_future();
        auto phone_run = std::async(std::launch::async, [&] { return phone(ready, c.script); });
        seen.wait();
        auto r = run({"--accept-timeout-secs", "30", "--reply-timeout-secs", "30"}, c.label);
        const std::string label = c.label;
        EXPECT_EQ(phone_run.get(), "ok msg-" + label + " chat-with-username-v2 hello " + label);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nCHAT_V2_ACCEPT_RECEIVE=ok transport_id=phone-accept-t\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string("\n") +
                             R"(CHAT_V2_INBOUND_TEXT=ok text="from the phone \"hi\"")" + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ChatWithUsername, SilentPhoneAndArgumentErrors) {
    // Nobody answers: the acceptance wait ends at its deadline.
    auto silent = run({"--accept-timeout-secs", "1"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.err.find("CHAT_V2_REQUEST_SUBMIT=ok"), std::string::npos) << silent.err;
    EXPECT_NE(silent.err.find("Error: timed out waiting for matching statement"), std::string::npos)
        << silent.err;

    struct Case {
        std::vector<std::string> extra;
        std::string error;
    };
    const Case cases[] = {
        {{"--reply-timeout-secs", "-45"}, "Error: invalid reply-timeout value"},
        {{"--reply-timeout-secs", "18446744073709551616"}, "Error: invalid reply-timeout value"},
        {{"--accept-timeout-secs"}, "Error: missing accept-timeout value"},
        {{"--verbose", "x"}, "Error: unexpected chat-with-username-v2 arg: --verbose"},
    };
    for (const auto& c : cases) {
        auto r = run(c.extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    }
    auto nobody = run_quillon(
        {"chat-with-username-v2", "--sender", alice_file_, "--recipient-username", "nobody.0000"},
        options_);
    EXPECT_EQ(nobody.err, "Error: username not found on PaseoPeopleNext: nobody.0000\n");
}

}  // namespace

}  // namespace chat_username_standin_test
