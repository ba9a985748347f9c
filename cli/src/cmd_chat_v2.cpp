// The second-generation chat scenario: request, acceptance, and one acknowledged text each way.
#include <algorithm>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/statement_wait.hpp"

namespace quillon {
namespace {

using velmora_mobile::MobileChatEngine;
using velmora_mobile::MobileChatP256Session;
using velmora_mobile::MobileV2ChatMessage;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;

}  // namespace

// Runs a second-generation exchange between two local peers: request and acceptance through
// open_v2_chat, then one text each way, each acknowledged by its receiver. Progress goes to stderr
// as CHAT_V2 lines; the first failure ends the run.
Result<> cmd_chat_e2e_v2(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto pair = read_chat_pair("chat-e2e-v2", args);
    if (!pair) return std::unexpected(std::move(pair.error()));
    auto* alice = &pair->alice;
    auto* bob = &pair->bob;
    const std::string& label = pair->label;
    // The pair holds each side's view of one session: Alice's first, Bob's second. The key printed
    // below is Alice's copy.
    auto sessions = matched_sessions(*alice, *bob);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    const auto* alice_session = &sessions->first;
    const auto* bob_session = &sessions->second;

    err_line("CHAT_V2_ALICE_ACCOUNT=" + hex_prefixed(alice->account_id));
    err_line("CHAT_V2_ALICE_USERNAME=" + alice->material.full_username);
    err_line("CHAT_V2_BOB_ACCOUNT=" + hex_prefixed(bob->account_id));
    err_line("CHAT_V2_BOB_USERNAME=" + bob->material.full_username);
    err_line("CHAT_V2_AES_KEY=" + hex_prefixed(alice_session->aes_key.span()));
    err_line("CHAT_V2_ALICE_OWN_SESSION=" + hex_prefixed(alice_session->session_id));
    err_line("CHAT_V2_BOB_OWN_SESSION=" + hex_prefixed(bob_session->session_id));

    const MobileChatEngine engine;
    // The bundle holds ids and texts made from the label, the CHAT_V2 marker prefix, and the error
    // text for a request mismatch. The result gives each side's inbound topic.
    auto inbound = open_v2_chat(engine, *alice, *bob, *alice_session, *bob_session,
                                {"req-" + label, "chat-e2e-v2 request " + label, "accept-" + label,
                                 "accepted-" + label, "CHAT_V2", "v2 request text mismatch"});
    if (!inbound) return std::unexpected(std::move(inbound.error()));
    const Bytes32* alice_inbound = &inbound->alice;
    const Bytes32* bob_inbound = &inbound->bob;

    // 3. A text each way, each acknowledged by its receiver.
    struct Leg {
        const ChatPeer& sender;
        const ChatPeer& receiver;
        const MobileChatP256Session& sender_session;
        const MobileChatP256Session& receiver_session;
        const Bytes32& receiver_inbound;  // the sender's own session id
        const Bytes32& sender_inbound;    // the receiver's own session id
        std::string transport_id, message_id, text;
        const char *text_marker, *ack_marker, *one_message;
    };
    // The second leg mirrors the first with the roles swapped. Both take their ids from the same
    // label and differ only by the a- or b- prefix.
    const Leg legs[2] = {
        {*alice, *bob, *alice_session, *bob_session, *bob_inbound, *alice_inbound, "a-msg-" + label,
         "a-body-" + label, "chat-e2e-v2 alice->bob " + label, "TEXT_A_TO_B", "ACK_B_TO_A",
         "expected one alice text message"},
        {*bob, *alice, *bob_session, *alice_session, *alice_inbound, *bob_inbound, "b-msg-" + label,
         "b-body-" + label, "chat-e2e-v2 bob->alice " + label, "TEXT_B_TO_A", "ACK_A_TO_B",
         "expected one bob text message"},
    };
    for (const auto& leg : legs) {
        // The message is dated with the current millisecond and carries its own message id, apart
        // from the transport id it travels under.
        auto text = engine.v2_encode_text_message(leg.message_id, now_millis(), leg.text);
        if (!text) return fail(text.error().message());
        auto statement = build_v2_transport_request_statement(
            engine, leg.sender, leg.sender_session, leg.transport_id, {std::move(*text)});
        if (!statement) return std::unexpected(std::move(statement.error()));
        // The wait accepts only a statement the sender signed with the receiver's inbound topic as
        // its only topic. It must decode with the receiver's session to a single message for this
        // transport id, holding exactly this text.
        auto got_text = subscribe_submit_and_wait_statement(
            *statement, "CHAT_V2_" + std::string(leg.text_marker) + "_SUBMIT=ok",
            [&](const Statement& s) {
                if (!signed_on_only_topic(s, leg.sender, leg.receiver_inbound)) return false;
                auto decoded = decode_v2_transport_messages(s, leg.receiver_session, engine);
                auto m = only_transport_message(decoded, leg.transport_id);
                return m && m->content.kind == Kind::Text && m->content.text == leg.text;
            });
        if (!got_text) return std::unexpected(std::move(got_text.error()));
        auto messages = decode_v2_transport_messages(*got_text, leg.receiver_session, engine);
        if (!messages) return std::unexpected(std::move(messages.error()));
        // The filter already required one message; this repeats the check on the decode taken
        // outside it.
        if (messages->second.size() != 1) return fail(leg.one_message);
        err_line("CHAT_V2_" + std::string(leg.text_marker) + "_RECEIVE=ok");

        // The receiver acknowledges with code 0 under the sender's transport id. The sender then
        // checks it with its own session on its inbound topic.
        auto ack = build_v2_transport_response_statement(engine, leg.receiver, leg.receiver_session,
                                                         leg.transport_id, 0);
        if (!ack) return std::unexpected(std::move(ack.error()));
        auto got_ack = subscribe_submit_and_wait_statement(
            *ack, "CHAT_V2_" + std::string(leg.ack_marker) + "_SUBMIT=ok", [&](const Statement& s) {
                if (!signed_on_only_topic(s, leg.receiver, leg.sender_inbound)) return false;
                auto r = decode_v2_transport_response(s, leg.sender_session, engine);
                // A response with any code other than 0 is not accepted, and the wait continues.
                return r && r->first == leg.transport_id && r->second == 0;
            });
        if (!got_ack) return std::unexpected(std::move(got_ack.error()));
        auto response = decode_v2_transport_response(*got_ack, leg.sender_session, engine);
        if (!response) return std::unexpected(std::move(response.error()));
        err_line("CHAT_V2_" + std::string(leg.ack_marker) + "_RECEIVE=ok");
    }
    err_line("CHAT_E2E_V2_RESULT=ok");
    return {};
}

}  // namespace quillon
