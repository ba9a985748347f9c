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
using velmora_mobile::MobileChatP256Session;
using velmora_mobile::MobileV2ChatMessage;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;
// One error text is shared by the acceptance, acknowledgement and reply waits.
constexpr const char* kTimeoutMessage = "timed out waiting for matching statement";
// How far before the request a phone's message may be dated and still count as this run's.
// Phones' clocks are routinely seconds, sometimes minutes, off the computer's; what makes a
// message this run's is its request or transport id and the session it arrived on. The bound only
// passes over statements truly left from an earlier conversation on the same session.
constexpr std::uint64_t kClockSlackMillis = 10 * 60 * 1000;

// Only validates: a timeout flag whose value is not an unsigned number is rejected when the flags
// are read. read_options parses the value again later.
FlagReader::Check seconds_check(std::string name) {
    return [name](std::string_view value) -> Result<> {
        auto n = parse_u64(value);
        if (!n) return fail("invalid " + name + " value", n.error());
        return {};
    };
}

// The phone user as resolved on the chain: the username to show, the 32-byte account id parsed
// from the owner's hex, and the 65-byte identifier key the chat session is derived from.
struct Target {
    std::string username;
    std::array<std::uint8_t, 32> account_id{};
    std::vector<std::uint8_t> identifier_key;
};

// Resolves the username, then the owner's identity record, on PaseoPeopleNext. It uses a chain
// client rooted in a fresh temporary directory named with the current millisecond. A failed call
// and a missing username or identity are reported as separate errors: the outer result carries the
// failure, an empty inner optional means not found.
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
    // The record's full username is preferred; when the record has none, the name asked for is
    // kept.
    target.username = (*record)->full_username.value_or(std::string(username));
    auto account = parse_hex_array<32>(**owner);
    if (!account) return std::unexpected(std::move(account.error()));
    target.account_id = *account;
    // Any key length other than 65 fails here, before a session is derived from it.
    if ((*record)->identifier_key.size() != 65)
        return fail("identifier key must be 65 bytes, got " +
                    std::to_string((*record)->identifier_key.size()));
    target.identifier_key = (*record)->identifier_key;
    return target;
}

// What the command was asked for.
struct Options {
    ChatPeer sender;
    std::string username;
    std::string label, request_text, followup_text;
    std::uint64_t accept_timeout = 0, reply_timeout = 0;
    std::string request_id, transport_id;
};

Result<Options> read_options(Args args) {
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
    // Without --label, the current millisecond becomes the label. The default texts and both ids
    // derive from it, so label 42 gives req-42 and msg-42.
    std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    // An absent timeout flag means 300 seconds. A present one has already passed seconds_check,
    // which is why the parse result is dereferenced without a check.
    auto seconds = [&](const char* flag) -> std::uint64_t {
        auto v = flags->get(flag);
        return v ? *parse_u64(*v) : 300;
    };
    return Options{
        .sender = std::move(*sender),
        .username = std::move(*username),
        .label = label,
        .request_text =
            flags->get("--request-text").value_or("chat-with-username-v2 request " + label),
        .followup_text =
            flags->get("--followup-text").value_or("chat-with-username-v2 hello " + label),
        .accept_timeout = seconds("--accept-timeout-secs"),
        .reply_timeout = seconds("--reply-timeout-secs"),
        .request_id = "req-" + label,
        .transport_id = "msg-" + label,
    };
}

void print_parties(const Target& target, const ChatPeer& sender) {
    err_line("CHAT_V2_TARGET_USERNAME=" + target.username);
    err_line("CHAT_V2_TARGET_ACCOUNT=" + hex_prefixed(target.account_id));
    err_line("CHAT_V2_TARGET_IDENTIFIER_KEY=" + hex_prefixed(target.identifier_key));
    err_line("CHAT_V2_SENDER_USERNAME=" + sender.material.full_username);
    err_line("CHAT_V2_SENDER_ACCOUNT=" + hex_prefixed(sender.account_id));
}

// The conversation with the phone, and what counts as the phone's part of it.
struct Conversation {
    // Holds only references, so the engine, options, target and session must outlive it;
    // cmd_chat_with_username_v2 keeps all four on its stack for the whole run.
    const MobileChatEngine& engine;
    const Options& options;
    const Target& target;
    const MobileChatP256Session& session;
    // The topic the phone writes to this run on: the session's peer_session_id.
    Bytes32 inbound{};
    // Earliest message timestamp, in milliseconds, still counted as this run's.
    std::uint64_t oldest = 0;

    // Signed by the target, on the sender's inbound session only.
    bool from_phone(const Statement& s) const {
        // A statement with more than one topic is rejected, even if one of them is the inbound
        // topic.
        return s.signer && *s.signer == target.account_id && s.topics.size() == 1 &&
               s.topics[0] == inbound;
    }
    // Not dated long before the request (see kClockSlackMillis).
    bool fresh(const MobileV2ChatMessage& m) const { return m.timestamp >= oldest; }
    // Returns an iterator into messages, or end() when none is a fresh text; callers compare
    // against end() before using it.
    auto first_text(const std::vector<MobileV2ChatMessage>& messages) const {
        return std::ranges::find_if(
            messages, [&](const auto& m) { return m.content.kind == Kind::Text && fresh(m); });
    }
    // A text on this session: the phone's reply.
    bool is_reply(const Statement& s) const {
        if (!from_phone(s)) return false;
        // A statement that fails to decode with this session is simply not a reply.
        auto decoded = decode_v2_transport_messages(s, session, engine);
        return decoded && first_text(decoded->second) != decoded->second.end();
    }
};

Result<Conversation> open_conversation(const MobileChatEngine& engine, const Options& options,
                                       const Target& target, const MobileChatP256Session& session,
                                       std::uint64_t request_millis) {
    // The phone writes to the session id it knows as the sender's, which on the sender's side is
    // peer_session_id.
    auto inbound = as_topic(session.peer_session_id, "sender inbound session");
    if (!inbound) return std::unexpected(std::move(inbound.error()));
    // Written so that no timestamp the phone claims can overflow the comparison.
    const std::uint64_t oldest = request_millis - std::min(request_millis, kClockSlackMillis);
    return Conversation{engine, options, target, session, *inbound, oldest};
}

// Sends the chat request and waits for the phone to accept it. Subscribed before the
// submission, so a fast answer is not missed.
Result<> request_and_await_acceptance(const Conversation& c,
                                      std::span<const std::uint8_t> request) {
    const Options& o = c.options;
    err_line("ACTION_REQUIRED=open the iOS v2 app for " + o.username +
             " and accept the incoming request from " + o.sender.material.full_username);
    auto waiter = StatementWaiter::open();
    if (!waiter) return std::unexpected(std::move(waiter.error()));
    // A failed submission returns at once; the waiter is dropped without being read.
    if (auto sent = submit_encoded_statement(request); !sent) return sent;
    err_line("CHAT_V2_REQUEST_SUBMIT=ok");
    // Only a fresh ChatAccepted message for this run's request id, from the phone on the inbound
    // topic, ends the wait. Other statements are ignored until accept_timeout runs out.
    auto acceptance = waiter->next(
        o.accept_timeout,
        [&](const Statement& s) {
            if (!c.from_phone(s)) return false;
            auto decoded = decode_v2_transport_messages(s, c.session, c.engine);
            return decoded && std::ranges::any_of(decoded->second, [&](const auto& m) {
                       return m.content.kind == Kind::ChatAccepted &&
                              m.content.request_id == o.request_id && c.fresh(m);
                   });
        },
        kTimeoutMessage);
    if (!acceptance) return std::unexpected(std::move(acceptance.error()));
    // The subscription is closed only after a match; on timeout the error returns first.
    waiter->close();
    auto accepted = decode_v2_transport_messages(*acceptance, c.session, c.engine);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    err_line("CHAT_V2_ACCEPT_RECEIVE=ok transport_id=" + accepted->first);
    // A statement that decodes to no messages still counts as accepted here; only the message-id
    // line is skipped.
    if (!accepted->second.empty())
        err_line("CHAT_V2_ACCEPT_MESSAGE_ID=" + accepted->second[0].message_id);
    return {};
}

// The subscription that carries the follow-up's acknowledgement and the phone's reply, and the
// reply when it came before the acknowledgement.
struct FollowUp {
    // Opened before the follow-up is submitted, and kept open for await_reply so there is no gap
    // between the two waits.
    StatementWaiter subscription;
    // Holds the first reply that arrived during the acknowledgement wait; empty if none did.
    std::optional<Statement> early_reply;
};

// Sends the follow-up text and waits for its acknowledgement. The phone may answer at once, so
// one subscription, opened before the submission, serves the acknowledgement and the reply; a
// reply announced before the acknowledgement is kept rather than passed over.
Result<FollowUp> send_followup_and_await_ack(const Conversation& c) {
    const Options& o = c.options;
    // The text is dated now and has message id body-<label>. It travels under transport id
    // msg-<label>, which the acknowledgement must echo.
    auto text = c.engine.v2_encode_text_message("body-" + o.label, now_millis(), o.followup_text);
    if (!text) return fail(text.error().message());
    auto followup = build_v2_transport_request_statement(c.engine, o.sender, c.session,
                                                         o.transport_id, {*text});
    if (!followup) return std::unexpected(std::move(followup.error()));
    auto subscription = StatementWaiter::open();
    if (!subscription) return std::unexpected(std::move(subscription.error()));
    if (auto sent = submit_encoded_statement(*followup); !sent)
        return std::unexpected(std::move(sent.error()));
    err_line("CHAT_V2_TEXT_SUBMIT=ok text=" + quoted_text(o.followup_text));
    std::optional<Statement> early_reply;
    // The acknowledgement wait is bounded by accept_timeout, not reply_timeout.
    auto ack = subscription->next(
        o.accept_timeout,
        [&](const Statement& s) {
            if (!c.from_phone(s)) return false;
            auto r = decode_v2_transport_response(s, c.session, c.engine);
            // Only response code 0 for this run's transport id is an acknowledgement. A response
            // with another code is ignored, and the wait runs on until the timeout.
            if (r && r->first == o.transport_id && r->second == 0) return true;
            // The first reply only: the reply wait takes the first one announced.
            if (!early_reply && c.is_reply(s)) early_reply = s;
            return false;
        },
        kTimeoutMessage);
    if (!ack) return std::unexpected(std::move(ack.error()));
    auto code = decode_v2_transport_response(*ack, c.session, c.engine);
    if (!code) return std::unexpected(std::move(code.error()));
    err_line("CHAT_V2_TEXT_ACK=ok response_code=" + std::to_string(code->second));
    // Moving the subscription into the result keeps it listening for the reply.
    return FollowUp{std::move(*subscription), std::move(early_reply)};
}

// Waits for the phone's reply (unless it came already) and prints it; returns the transport id
// the reply came under.
Result<std::string> await_reply(const Conversation& c, FollowUp& followup) {
    const Options& o = c.options;
    err_line("ACTION_REQUIRED=send a reply from the iOS v2 app for " + o.username +
             " to continue the test");
    // A reply seen during the acknowledgement wait is used without waiting. Otherwise the same
    // subscription waits up to reply_timeout for a statement is_reply accepts.
    Result<Statement> reply =
        followup.early_reply
            ? Result<Statement>(std::move(*followup.early_reply))
            : followup.subscription.next(
                  o.reply_timeout, [&](const Statement& s) { return c.is_reply(s); },
                  kTimeoutMessage);
    if (!reply) return std::unexpected(std::move(reply.error()));
    followup.subscription.close();
    auto replied = decode_v2_transport_messages(*reply, c.session, c.engine);
    if (!replied) return std::unexpected(std::move(replied.error()));
    // first_text passes over non-text and stale messages, so a statement that also carries other
    // kinds still yields its first fresh text.
    auto found = c.first_text(replied->second);
    if (found == replied->second.end()) return fail("no inbound text message found");
    err_line("CHAT_V2_INBOUND_TEXT=ok text=" + quoted_text(found->content.text));
    // The reply's transport id is returned so acknowledge_reply answers under it.
    return std::move(replied->first);
}

// Answers the reply with response code 0 under its transport id, signed by the sender on the same
// session. It submits and returns without waiting for anything back.
Result<> acknowledge_reply(const Conversation& c, std::string_view reply_transport_id) {
    auto reply_ack = build_v2_transport_response_statement(c.engine, c.options.sender, c.session,
                                                           reply_transport_id, 0);
    if (!reply_ack) return std::unexpected(std::move(reply_ack.error()));
    if (auto sent = submit_encoded_statement(*reply_ack); !sent) return sent;
    err_line("CHAT_V2_INBOUND_ACK=ok");
    return {};
}

}  // namespace

// Resolves the phone user, derives a session, then runs four steps in order: request and
// acceptance, follow-up and its acknowledgement, the phone's reply, and its acknowledgement. Each
// step starts only after the one before has succeeded.
Result<> cmd_chat_with_username_v2(Args args) {
    if (auto ok = check_settings({Setting::StatementStore}); !ok) return ok;
    auto options = read_options(args);
    if (!options) return std::unexpected(std::move(options.error()));
    auto target = resolve_live_peer(options->username);
    if (!target) return std::unexpected(std::move(target.error()));
    // The session is derived by the sender's wallet from the target's account id and identifier
    // key; the two nullopt arguments are passed as they stand.
    auto session = options->sender.wallet->chat_p256_session(
        target->account_id, target->identifier_key, std::nullopt, std::nullopt);
    if (!session) return fail(session.error().message());
    print_parties(*target, options->sender);

    const MobileChatEngine engine;
    // Taken before the request is built, so the freshness floor is measured from just before the
    // request goes out.
    const std::uint64_t request_millis = now_millis();
    auto request = build_v2_chat_request_statement(engine, options->sender, target->account_id,
                                                   target->identifier_key, *session,
                                                   options->request_id, options->request_text);
    if (!request) return std::unexpected(std::move(request.error()));
    auto conversation = open_conversation(engine, *options, *target, *session, request_millis);
    if (!conversation) return std::unexpected(std::move(conversation.error()));

    if (auto ok = request_and_await_acceptance(*conversation, *request); !ok) return ok;
    auto followup = send_followup_and_await_ack(*conversation);
    if (!followup) return std::unexpected(std::move(followup.error()));
    auto reply = await_reply(*conversation, *followup);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto ok = acknowledge_reply(*conversation, *reply); !ok) return ok;
    err_line("CHAT_WITH_USERNAME_V2_RESULT=ok");
    return {};
}

}  // namespace quillon
