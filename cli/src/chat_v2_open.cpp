// Opening a second-generation conversation: Alice's chat request, checked on Bob's side, then
// Bob's acceptance, checked on Alice's side.
#include <algorithm>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/output.hpp"
#include "quillon/statement_wait.hpp"

namespace quillon {

using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;

// Runs two rounds in order. Alice's request is built and awaited as Bob would decode it. Bob's
// acceptance is then sent as a transport request and awaited as Alice would decode it. Each round
// emits a receive marker after its checks pass. The result pairs the two sessions' peer_session_id
// topics, Alice's first.
Result<V2Inbound> open_v2_chat(const velmora_mobile::MobileChatEngine& engine,
                               const ChatPeer& alice, const ChatPeer& bob,
                               const velmora_mobile::MobileChatP256Session& alice_session,
                               const velmora_mobile::MobileChatP256Session& bob_session,
                               const V2ChatOpening& o) {
    const std::string& request_id = o.request_id;
    const std::string& request_text = o.request_text;

    // 1. Alice's chat request.
    auto request = build_v2_chat_request_statement(
        engine, alice, bob.account_id, bob.identifier_key, alice_session, request_id, request_text);
    if (!request) return std::unexpected(std::move(request.error()));
    // The full and session topics are derived again from Bob's account and Alice's session. The
    // wait then checks that the statement carries the topics Bob would look for.
    auto full_raw = engine.v2_chat_request_full_topic(bob.account_id);
    if (!full_raw) return fail(full_raw.error().message());
    auto full = as_topic(*full_raw, "bob full request topic");
    if (!full) return std::unexpected(std::move(full.error()));
    auto session_raw =
        engine.v2_chat_request_session_topic(alice_session.shared_secret.span(), alice.account_id,
                                             std::nullopt, bob.account_id, std::nullopt);
    if (!session_raw) return fail(session_raw.error().message());
    auto session_topic = as_topic(*session_raw, "bob request session topic");
    if (!session_topic) return std::unexpected(std::move(session_topic.error()));
    // Tests whether the topic appears anywhere among the statement's topics, at any position.
    auto has = [](const Statement& s, const Bytes32& topic) {
        return std::ranges::find(s.topics, topic) != s.topics.end();
    };
    auto got_request = subscribe_submit_and_wait_statement(
        *request, o.marker_prefix + "_REQUEST_SUBMIT=ok", [&](const Statement& s) {
            if (!s.signer || *s.signer != alice.account_id) return false;
            if (!has(s, *full) || !has(s, *session_topic)) return false;
            auto r = decode_v2_chat_request_statement(s, bob, alice, engine);
            return r && r->message_id == request_id && r->welcome_text == request_text;
        });
    if (!got_request) return std::unexpected(std::move(got_request.error()));
    // The predicate yields only a bool, so the awaited statement is decoded again to get the
    // request itself.
    auto decoded_request = decode_v2_chat_request_statement(*got_request, bob, alice, engine);
    if (!decoded_request) return std::unexpected(std::move(decoded_request.error()));
    if (decoded_request->welcome_text != request_text) return fail(o.text_mismatch);
    err_line(o.marker_prefix + "_REQUEST_RECEIVE=ok");

    // 2. Bob's acceptance.
    const std::string& accept_id = o.accept_id;
    // The accepted message names request_id, tying Bob's acceptance to Alice's request. It is sent
    // as the sole message of a transport request with id accept_id.
    auto accepted = engine.v2_encode_chat_accepted_message(o.accepted_id, now_millis(), request_id);
    if (!accepted) return fail(accepted.error().message());
    auto accept = build_v2_transport_request_statement(engine, bob, bob_session, accept_id,
                                                       {std::move(*accepted)});
    if (!accept) return std::unexpected(std::move(accept.error()));
    // Bob's statement carries bob_session.session_id as its only topic, and the filter requires
    // that topic to equal Alice's peer_session_id. The wait can only match when the two sessions
    // agree on it.
    auto alice_inbound = as_topic(alice_session.peer_session_id, "alice inbound session");
    if (!alice_inbound) return std::unexpected(std::move(alice_inbound.error()));
    auto bob_inbound = as_topic(bob_session.peer_session_id, "bob inbound session");
    if (!bob_inbound) return std::unexpected(std::move(bob_inbound.error()));
    auto got_accept = subscribe_submit_and_wait_statement(
        *accept, o.marker_prefix + "_ACCEPT_SUBMIT=ok", [&](const Statement& s) {
            if (!signed_on_only_topic(s, bob, *alice_inbound)) return false;
            // Decoding uses Alice's session key, so it succeeds only if her AES key matches the
            // one Bob encrypted with.
            auto decoded = decode_v2_transport_messages(s, alice_session, engine);
            auto m = only_transport_message(decoded, accept_id);
            return m && m->content.kind == Kind::ChatAccepted &&
                   m->content.request_id == request_id;
        });
    if (!got_accept) return std::unexpected(std::move(got_accept.error()));
    // Decoded again for the same reason as the request; the count is then rechecked.
    auto accept_messages = decode_v2_transport_messages(*got_accept, alice_session, engine);
    if (!accept_messages) return std::unexpected(std::move(accept_messages.error()));
    if (accept_messages->second.size() != 1) return fail("expected one chatAccepted message");
    err_line(o.marker_prefix + "_ACCEPT_RECEIVE=ok");
    return V2Inbound{*alice_inbound, *bob_inbound};
}

}  // namespace quillon
