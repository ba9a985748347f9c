// Interactive second-generation chat with a phone application, found by its user's username.
#include <algorithm>
#include <optional>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/statement_submit.hpp"
#include "quillon/statement_wait.hpp"
#include "velmora_mobile/chain.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

using velmora_mobile::MobileChatEngine;
using velmora_mobile::MobileV2ChatMessage;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;
constexpr const char* kTimeoutMessage = "timed out waiting for matching statement";
// How far before the request a phone's message may be dated and still count as this run's.
// Phones' clocks are routinely seconds, sometimes minutes, off the computer's; what makes a
// message this run's is its request or transport id and the session it arrived on. The bound only
// passes over statements truly left from an earlier conversation on the same session.
constexpr std::uint64_t kClockSlackMillis = 10 * 60 * 1000;

FlagReader::Check seconds_check(std::string name) {
    return [name](std::string_view value) -> Result<> {
        auto n = parse_u64(value);
        if (!n) return fail("invalid " + name + " value", n.error());
        return {};
    };
}

struct Target {
    std::string username;
    std::array<std::uint8_t, 32> account_id{};
    std::vector<std::uint8_t> identifier_key;
};

Result<Target> resolve_live_peer(std::string_view username) {
    auto dir = make_temp_dir("chat-v2-resolve-" + std::to_string(now_millis()));
    if (!dir) return std::unexpected(std::move(dir.error()));
    const velmora_mobile::MobileChainClient client(velmora_text::to_valid_utf8(*dir));
    constexpr auto kNetwork = velmora_mobile::MobileNetwork::PaseoPeopleNext;
    auto owner = client.resolve_username(username, kNetwork);
    if (!owner) return fail(owner.error().message());
    if (!*owner) return fail("username not found on PaseoPeopleNext: " + std::string(username));
    auto record = client.resolve_identity(**owner, kNetwork);
    if (!record) return fail(record.error().message());
    if (!*record)
        return fail("consumer identity not found for " + std::string(username) + " (" + **owner +
                    ")");
    Target target;
    target.username = (*record)->full_username.value_or(std::string(username));
    auto account = parse_hex_array<32>(**owner);
    if (!account) return std::unexpected(std::move(account.error()));
    target.account_id = *account;
    if ((*record)->identifier_key.size() != 65)
        return fail("identifier key must be 65 bytes, got " +
                    std::to_string((*record)->identifier_key.size()));
    target.identifier_key = (*record)->identifier_key;
    return target;
}

}  // namespace

Result<> cmd_chat_with_username_v2(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto flags = FlagReader("chat-with-username-v2")
                     .value("--sender")
                     .value("--recipient-username")
                     .value("--label")
                     .value("--request-text")
                     .value("--followup-text")
                     .value("--accept-timeout-secs", "missing accept-timeout value",
                            seconds_check("accept-timeout"))
                     .value("--reply-timeout-secs", "missing reply-timeout value",
                            seconds_check("reply-timeout"))
                     .read(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    auto sender = peer_from_flag(*flags, "--sender", "sender");
    if (!sender) return std::unexpected(std::move(sender.error()));
    auto username = flags->need("--recipient-username");
    if (!username) return std::unexpected(std::move(username.error()));
    const std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    const std::string request_text =
        flags->get("--request-text").value_or("chat-with-username-v2 request " + label);
    const std::string followup_text =
        flags->get("--followup-text").value_or("chat-with-username-v2 hello " + label);
    auto seconds = [&](const char* flag) -> std::uint64_t {
        auto v = flags->get(flag);
        return v ? *parse_u64(*v) : 300;
    };
    const std::uint64_t accept_timeout = seconds("--accept-timeout-secs");
    const std::uint64_t reply_timeout = seconds("--reply-timeout-secs");
    const std::string request_id = "req-" + label;
    const std::string transport_id = "msg-" + label;

    auto target = resolve_live_peer(*username);
    if (!target) return std::unexpected(std::move(target.error()));
    auto session = sender->wallet->chat_p256_session(target->account_id, target->identifier_key,
                                                     std::nullopt, std::nullopt);
    if (!session) return fail(session.error().message());

    err_line("CHAT_V2_TARGET_USERNAME=" + target->username);
    err_line("CHAT_V2_TARGET_ACCOUNT=" + hex_prefixed(target->account_id));
    err_line("CHAT_V2_TARGET_IDENTIFIER_KEY=" + hex_prefixed(target->identifier_key));
    err_line("CHAT_V2_SENDER_USERNAME=" + sender->material.full_username);
    err_line("CHAT_V2_SENDER_ACCOUNT=" + hex_prefixed(sender->account_id));

    const MobileChatEngine engine;
    const std::uint64_t request_millis = now_millis();
    auto request =
        build_v2_chat_request_statement(engine, *sender, target->account_id, target->identifier_key,
                                        *session, request_id, request_text);
    if (!request) return std::unexpected(std::move(request.error()));
    auto inbound = as_topic(session->peer_session_id, "sender inbound session");
    if (!inbound) return std::unexpected(std::move(inbound.error()));

    // The phone's statements: signed by the target, on the sender's inbound session only.
    auto from_phone = [&](const Statement& s) {
        return s.signer && *s.signer == target->account_id && s.topics.size() == 1 &&
               s.topics[0] == *inbound;
    };
    // Not dated long before the request (see kClockSlackMillis); written so that no timestamp
    // the phone claims can overflow the comparison.
    const std::uint64_t oldest = request_millis - std::min(request_millis, kClockSlackMillis);
    auto fresh = [&](const MobileV2ChatMessage& m) { return m.timestamp >= oldest; };

    err_line("ACTION_REQUIRED=open the iOS v2 app for " + *username +
             " and accept the incoming request from " + sender->material.full_username);
    // Subscribed before each submission, so a fast answer is not missed.
    auto waiter = StatementWaiter::open();
    if (!waiter) return std::unexpected(std::move(waiter.error()));
    if (auto sent = submit_encoded_statement(*request); !sent) return sent;
    err_line("CHAT_V2_REQUEST_SUBMIT=ok");
    auto acceptance = waiter->next(
        accept_timeout,
        [&](const Statement& s) {
            if (!from_phone(s)) return false;
            auto decoded = decode_v2_transport_messages(s, *session, engine);
            return decoded && std::ranges::any_of(decoded->second, [&](const auto& m) {
                       return m.content.kind == Kind::ChatAccepted &&
                              m.content.request_id == request_id && fresh(m);
                   });
        },
        kTimeoutMessage);
    if (!acceptance) return std::unexpected(std::move(acceptance.error()));
    waiter->close();
    auto accepted = decode_v2_transport_messages(*acceptance, *session, engine);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    err_line("CHAT_V2_ACCEPT_RECEIVE=ok transport_id=" + accepted->first);
    if (!accepted->second.empty())
        err_line("CHAT_V2_ACCEPT_MESSAGE_ID=" + accepted->second[0].message_id);

    auto text = engine.v2_encode_text_message("body-" + label, now_millis(), followup_text);
    if (!text) return fail(text.error().message());
    auto followup =
        build_v2_transport_request_statement(engine, *sender, *session, transport_id, {*text});
    if (!followup) return std::unexpected(std::move(followup.error()));
    // One subscription for the acknowledgement and the reply: the phone may answer at once.
    auto conversation = StatementWaiter::open();
    if (!conversation) return std::unexpected(std::move(conversation.error()));
    if (auto sent = submit_encoded_statement(*followup); !sent) return sent;
    err_line("CHAT_V2_TEXT_SUBMIT=ok text=" + quoted_text(followup_text));
    auto ack = conversation->next(
        accept_timeout,
        [&](const Statement& s) {
            if (!from_phone(s)) return false;
            auto r = decode_v2_transport_response(s, *session, engine);
            return r && r->first == transport_id && r->second == 0;
        },
        kTimeoutMessage);
    if (!ack) return std::unexpected(std::move(ack.error()));
    auto code = decode_v2_transport_response(*ack, *session, engine);
    if (!code) return std::unexpected(std::move(code.error()));
    err_line("CHAT_V2_TEXT_ACK=ok response_code=" + std::to_string(code->second));

    err_line("ACTION_REQUIRED=send a reply from the iOS v2 app for " + *username +
             " to continue the test");
    auto first_text = [&](const std::vector<MobileV2ChatMessage>& messages) {
        return std::ranges::find_if(
            messages, [&](const auto& m) { return m.content.kind == Kind::Text && fresh(m); });
    };
    // The reply: a text on this session, announced on the subscription opened before the
    // follow-up, after the follow-up's acknowledgement.
    auto reply = conversation->next(
        reply_timeout,
        [&](const Statement& s) {
            if (!from_phone(s)) return false;
            auto decoded = decode_v2_transport_messages(s, *session, engine);
            return decoded && first_text(decoded->second) != decoded->second.end();
        },
        kTimeoutMessage);
    if (!reply) return std::unexpected(std::move(reply.error()));
    conversation->close();
    auto replied = decode_v2_transport_messages(*reply, *session, engine);
    if (!replied) return std::unexpected(std::move(replied.error()));
    auto found = first_text(replied->second);
    if (found == replied->second.end()) return fail("no inbound text message found");
    err_line("CHAT_V2_INBOUND_TEXT=ok text=" + quoted_text(found->content.text));

    auto reply_ack =
        build_v2_transport_response_statement(engine, *sender, *session, replied->first, 0);
    if (!reply_ack) return std::unexpected(std::move(reply_ack.error()));
    if (auto sent = submit_encoded_statement(*reply_ack); !sent) return sent;
    err_line("CHAT_V2_INBOUND_ACK=ok");
    err_line("CHAT_WITH_USERNAME_V2_RESULT=ok");
    return {};
}

}  // namespace quillon
