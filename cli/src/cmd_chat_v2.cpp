// The second-generation chat scenario: request, acceptance, and one acknowledged text each way.
#include <algorithm>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/statement_wait.hpp"

namespace quillon {
namespace {

using velmora_mobile::MobileChatEngine;
using velmora_mobile::MobileChatP256Session;
using velmora_mobile::MobileV2ChatMessage;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;

// A statement signed by `signer` whose only topic is `topic`.
bool from_on(const Statement& s, const ChatPeer& signer, const Bytes32& topic) {
    return s.signer && *s.signer == signer.account_id && s.topics.size() == 1 &&
           s.topics[0] == topic;
}

// The one message of a transport request `id`, when it carries exactly one.
const MobileV2ChatMessage* only_message(
    const Result<std::pair<std::string, std::vector<MobileV2ChatMessage>>>& decoded,
    std::string_view id) {
    if (!decoded || decoded->first != id || decoded->second.size() != 1) return nullptr;
    return &decoded->second[0];
}

}  // namespace

Result<> cmd_chat_e2e_v2(Args args) {
    auto pair = read_chat_pair("chat-e2e-v2", args);
    if (!pair) return std::unexpected(std::move(pair.error()));
    auto* alice = &pair->alice;
    auto* bob = &pair->bob;
    const std::string& label = pair->label;
    auto sessions = matched_sessions(*alice, *bob);
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    const auto* alice_session = &sessions->first;
    const auto* bob_session = &sessions->second;

    err_line("CHAT_V2_ALICE_ACCOUNT=" + hex_prefixed(alice->account_id));
    err_line("CHAT_V2_ALICE_USERNAME=" + alice->material.full_username);
    err_line("CHAT_V2_BOB_ACCOUNT=" + hex_prefixed(bob->account_id));
    err_line("CHAT_V2_BOB_USERNAME=" + bob->material.full_username);
    err_line("CHAT_V2_AES_KEY=" + hex_prefixed(alice_session->aes_key));
    err_line("CHAT_V2_ALICE_OWN_SESSION=" + hex_prefixed(alice_session->session_id));
    err_line("CHAT_V2_BOB_OWN_SESSION=" + hex_prefixed(bob_session->session_id));

    const MobileChatEngine engine;
    const std::string request_id = "req-" + label;
    const std::string request_text = "chat-e2e-v2 request " + label;

    // 1. Alice's chat request.
    auto request =
        build_v2_chat_request_statement(engine, *alice, bob->account_id, bob->identifier_key,
                                        *alice_session, request_id, request_text);
    if (!request) return std::unexpected(std::move(request.error()));
    auto full_raw = engine.v2_chat_request_full_topic(bob->account_id);
    if (!full_raw) return fail(full_raw.error().message());
    auto full = as_topic(*full_raw, "bob full request topic");
    if (!full) return std::unexpected(std::move(full.error()));
    auto session_raw =
        engine.v2_chat_request_session_topic(alice_session->shared_secret, alice->account_id,
                                             std::nullopt, bob->account_id, std::nullopt);
    if (!session_raw) return fail(session_raw.error().message());
    auto session_topic = as_topic(*session_raw, "bob request session topic");
    if (!session_topic) return std::unexpected(std::move(session_topic.error()));
    auto has = [](const Statement& s, const Bytes32& topic) {
        return std::ranges::find(s.topics, topic) != s.topics.end();
    };
    auto got_request = subscribe_submit_and_wait_statement(
        *request, "CHAT_V2_REQUEST_SUBMIT=ok", [&](const Statement& s) {
            if (!s.signer || *s.signer != alice->account_id) return false;
            if (!has(s, *full) || !has(s, *session_topic)) return false;
            auto r = decode_v2_chat_request_statement(s, *bob, *alice, engine);
            return r && r->message_id == request_id && r->welcome_text == request_text;
        });
    if (!got_request) return std::unexpected(std::move(got_request.error()));
    auto decoded_request = decode_v2_chat_request_statement(*got_request, *bob, *alice, engine);
    if (!decoded_request) return std::unexpected(std::move(decoded_request.error()));
    if (decoded_request->welcome_text != request_text) return fail("v2 request text mismatch");
    err_line("CHAT_V2_REQUEST_RECEIVE=ok");

    // 2. Bob's acceptance.
    const std::string accept_id = "accept-" + label;
    auto accepted =
        engine.v2_encode_chat_accepted_message("accepted-" + label, now_millis(), request_id);
    if (!accepted) return fail(accepted.error().message());
    auto accept = build_v2_transport_request_statement(engine, *bob, *bob_session, accept_id,
                                                       {std::move(*accepted)});
    if (!accept) return std::unexpected(std::move(accept.error()));
    auto alice_inbound = as_topic(alice_session->peer_session_id, "alice inbound session");
    if (!alice_inbound) return std::unexpected(std::move(alice_inbound.error()));
    auto got_accept = subscribe_submit_and_wait_statement(
        *accept, "CHAT_V2_ACCEPT_SUBMIT=ok", [&](const Statement& s) {
            if (!from_on(s, *bob, *alice_inbound)) return false;
            auto decoded = decode_v2_transport_messages(s, *alice_session, engine);
            auto m = only_message(decoded, accept_id);
            return m && m->content.kind == Kind::ChatAccepted &&
                   m->content.request_id == request_id;
        });
    if (!got_accept) return std::unexpected(std::move(got_accept.error()));
    auto accept_messages = decode_v2_transport_messages(*got_accept, *alice_session, engine);
    if (!accept_messages) return std::unexpected(std::move(accept_messages.error()));
    if (accept_messages->second.size() != 1) return fail("expected one chatAccepted message");
    err_line("CHAT_V2_ACCEPT_RECEIVE=ok");

    auto bob_inbound = as_topic(bob_session->peer_session_id, "bob inbound session");
    if (!bob_inbound) return std::unexpected(std::move(bob_inbound.error()));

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
    const Leg legs[2] = {
        {*alice, *bob, *alice_session, *bob_session, *bob_inbound, *alice_inbound, "a-msg-" + label,
         "a-body-" + label, "chat-e2e-v2 alice->bob " + label, "TEXT_A_TO_B", "ACK_B_TO_A",
         "expected one alice text message"},
        {*bob, *alice, *bob_session, *alice_session, *alice_inbound, *bob_inbound, "b-msg-" + label,
         "b-body-" + label, "chat-e2e-v2 bob->alice " + label, "TEXT_B_TO_A", "ACK_A_TO_B",
         "expected one bob text message"},
    };
    for (const auto& leg : legs) {
        auto text = engine.v2_encode_text_message(leg.message_id, now_millis(), leg.text);
        if (!text) return fail(text.error().message());
        auto statement = build_v2_transport_request_statement(
            engine, leg.sender, leg.sender_session, leg.transport_id, {std::move(*text)});
        if (!statement) return std::unexpected(std::move(statement.error()));
        auto got_text = subscribe_submit_and_wait_statement(
            *statement, "CHAT_V2_" + std::string(leg.text_marker) + "_SUBMIT=ok",
            [&](const Statement& s) {
                if (!from_on(s, leg.sender, leg.receiver_inbound)) return false;
                auto decoded = decode_v2_transport_messages(s, leg.receiver_session, engine);
                auto m = only_message(decoded, leg.transport_id);
                return m && m->content.kind == Kind::Text && m->content.text == leg.text;
            });
        if (!got_text) return std::unexpected(std::move(got_text.error()));
        auto messages = decode_v2_transport_messages(*got_text, leg.receiver_session, engine);
        if (!messages) return std::unexpected(std::move(messages.error()));
        if (messages->second.size() != 1) return fail(leg.one_message);
        err_line("CHAT_V2_" + std::string(leg.text_marker) + "_RECEIVE=ok");

        auto ack = build_v2_transport_response_statement(engine, leg.receiver, leg.receiver_session,
                                                         leg.transport_id, 0);
        if (!ack) return std::unexpected(std::move(ack.error()));
        auto got_ack = subscribe_submit_and_wait_statement(
            *ack, "CHAT_V2_" + std::string(leg.ack_marker) + "_SUBMIT=ok", [&](const Statement& s) {
                if (!from_on(s, leg.receiver, leg.sender_inbound)) return false;
                auto r = decode_v2_transport_response(s, leg.sender_session, engine);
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
