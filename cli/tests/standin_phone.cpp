// A scripted phone for one user, for chat-with-username-v2 without a person at the phone app:
//   quillon_standin_phone <material file>
// Subscribes to the statement store of the usual settings, prints "ready" on stdout, then plays
// the phone's part once: accepts the first chat request sealed to this user whose proof and
// statement signature name the same account, acknowledges the requester's text and replies with
// one of its own, and ends with status 0 once that reply is acknowledged. Progress goes to
// stderr; any failure, or 300 s without the next step, ends it with status 1.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "quillon/chat_peer.hpp"
#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/error.hpp"
#include "quillon/material.hpp"
#include "quillon/statement_submit.hpp"
#include "quillon/statement_wait.hpp"
#include "velmora_scale/scale.hpp"

namespace {

using quillon::Result;
using quillon::Statement;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;

// The phone app's own wait for each step of the conversation.
constexpr std::uint64_t kStepSeconds = 300;

struct Requester {
    std::array<std::uint8_t, 32> account_id{};
    std::vector<std::uint8_t> identifier_key;
    std::string request_id;
};

// A chat request to `phone`: opened with the phone's key, its proof checked, and signed as a
// statement by the account the proof names.
std::optional<Requester> open_request(const Statement& s, const quillon::ChatPeer& phone,
                                      const velmora_mobile::MobileChatEngine& engine) {
    if (!s.signer || *s.signer == phone.account_id) return std::nullopt;
    velmora_scale::Reader reader(s.data);
    auto inner = reader.byte_string();
    if (!inner) return std::nullopt;
    auto outer = engine.v2_decode_encrypted_chat_request(*inner);
    if (!outer) return std::nullopt;
    auto plain = phone.wallet->chat_p256_decrypt(outer->first, outer->second);
    if (!plain) return std::nullopt;
    auto request = engine.v2_decode_chat_request(*plain);
    if (!request || !std::ranges::equal(request->proof_signer, *s.signer)) return std::nullopt;
    velmora_mobile::MobilePush push;
    if (request->push_token) push = std::pair{*request->push_token, request->push_platform};
    auto proof = engine.v2_encode_chat_request_proof_payload(
        request->message_id, request->timestamp, push, request->welcome_text, phone.account_id);
    if (!proof) return std::nullopt;
    auto verified = engine.verify_sr25519(*proof, request->proof_signature, request->proof_signer);
    if (!verified || !*verified) return std::nullopt;
    Requester out;
    out.account_id = *s.signer;
    out.identifier_key = outer->first;
    out.request_id = request->message_id;
    return out;
}

Result<> play(const std::string& material_path) {
    auto material = quillon::AttestationMaterial::from_file(material_path);
    if (!material) return std::unexpected(std::move(material.error()));
    auto phone = quillon::ChatPeer::from_material("phone", std::move(*material));
    if (!phone) return std::unexpected(std::move(phone.error()));
    const velmora_mobile::MobileChatEngine engine;
    auto waiter = quillon::StatementWaiter::open();
    if (!waiter) return std::unexpected(std::move(waiter.error()));
    std::cout << "ready" << std::endl;

    std::optional<Requester> requester;
    auto request = waiter->next(
        kStepSeconds,
        [&](const Statement& s) {
            requester = open_request(s, *phone, engine);
            return requester.has_value();
        },
        "no chat request for " + phone->material.full_username);
    if (!request) return std::unexpected(std::move(request.error()));
    std::cerr << "phone: request " << requester->request_id << std::endl;
    auto session = phone->wallet->chat_p256_session(
        requester->account_id, requester->identifier_key, std::nullopt, std::nullopt);
    if (!session) return quillon::fail(session.error().message());

    auto accepted = engine.v2_encode_chat_accepted_message("phone-accept", quillon::now_millis(),
                                                           requester->request_id);
    if (!accepted) return quillon::fail(accepted.error().message());
    auto accept = quillon::build_v2_transport_request_statement(engine, *phone, *session,
                                                                "phone-accept-t", {*accepted});
    if (!accept) return std::unexpected(std::move(accept.error()));
    if (auto sent = quillon::submit_encoded_statement(*accept); !sent) return sent;
    std::cerr << "phone: accepted" << std::endl;

    const auto from_requester = [&](const Statement& s) {
        return s.signer && *s.signer == requester->account_id;
    };
    std::string text_id;
    auto text = waiter->next(
        kStepSeconds,
        [&](const Statement& s) {
            if (!from_requester(s)) return false;
            auto m = quillon::decode_v2_transport_messages(s, *session, engine);
            if (!m || m->second.empty() || m->second[0].content.kind != Kind::Text) return false;
            text_id = m->first;
            return true;
        },
        "no text after the acceptance");
    if (!text) return std::unexpected(std::move(text.error()));
    auto ack = quillon::build_v2_transport_response_statement(engine, *phone, *session, text_id, 0);
    if (!ack) return std::unexpected(std::move(ack.error()));
    if (auto sent = quillon::submit_encoded_statement(*ack); !sent) return sent;
    std::cerr << "phone: acknowledged " << text_id << std::endl;

    auto body = engine.v2_encode_text_message("phone-body", quillon::now_millis(),
                                              "hello from the stand-in phone");
    if (!body) return quillon::fail(body.error().message());
    auto reply = quillon::build_v2_transport_request_statement(engine, *phone, *session,
                                                               "phone-reply", {*body});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto sent = quillon::submit_encoded_statement(*reply); !sent) return sent;
    std::cerr << "phone: replied" << std::endl;
    auto reply_ack = waiter->next(
        kStepSeconds,
        [&](const Statement& s) {
            if (!from_requester(s)) return false;
            auto r = quillon::decode_v2_transport_response(s, *session, engine);
            return r && r->first == "phone-reply" && r->second == 0;
        },
        "no acknowledgement of the reply");
    waiter->close();
    if (!reply_ack) return std::unexpected(std::move(reply_ack.error()));
    std::cerr << "phone: reply acknowledged" << std::endl;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quillon_standin_phone <material file>" << std::endl;
        return 2;
    }
    auto done = play(argv[1]);
    if (!done) {
        std::cerr << "phone: " << quillon::render_error(done.error());
        return 1;
    }
    return 0;
}
