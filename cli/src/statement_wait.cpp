/*
 * Waits on the statement store's subscription for a statement a caller's matcher accepts,
 * optionally after submitting one. Each entry point subscribes first, so the subscription is in
 * place before any submission, then read_until_match reads notifications, decodes and verifies
 * their statements through statements_in and offers each to the matcher until one is accepted or
 * the deadline passes. A successful wait unsubscribes and closes; StatementWaiter keeps one
 * subscription open across several waits and saves the statements that followed an accepted one
 * for its next call.
 */
#include "quillon/statement_wait.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "quillon/output.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_chain/statement_store/notification.hpp"
#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_log/log.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace quillon {
namespace {

namespace transport = velmora_chain::statement_store::transport;
namespace ss = velmora_encoding::statement_store;
using velmora_net::NetError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "quillon::statement_wait";
constexpr std::uint64_t kEchoSeconds = kEchoWaitSeconds;

// Connects, subscribes to every statement and returns the subscription id.
Result<std::pair<StatementSubscription, std::string>> subscribe() {
    auto sub = connect_statement_subscription();
    if (!sub) return std::unexpected(std::move(sub.error()));
    // The endpoint that connected is printed as a marker line.
    err_line("SUBSCRIBE_CONNECTED=" + sub->endpoint);
    // No topic filter is passed, so filtering is left to the matcher.
    auto id = transport::subscribe(sub->connection, std::nullopt);
    if (!id) {
        using Kind = transport::Error::Kind;
        const auto& e = id.error();
        // Each failure kind maps to its own message; kinds not listed fall to the generic read
        // failure.
        switch (e.kind) {
            case Kind::Send:
                return fail("send statement subscription", e.text);
            case Kind::Closed:
                return fail("unexpected subscription response: Close(" + e.text + ")");
            case Kind::TooLarge:
            case Kind::Json:
                return fail(e.text);
            case Kind::NotText:
                return fail("unexpected subscription response: " + e.text);
            case Kind::Rpc:
                return fail("statement subscription RPC error: " + e.text);
            case Kind::Unexpected:
                return fail("missing subscription id");
            default:
                return fail("read statement subscription response", e.text);
        }
    }
    return std::pair{std::move(*sub), std::move(*id)};
}

// The statements of one notification (see statements_from_notification), read with `reader`.
Result<std::vector<Statement>> statements_in(velmora_jsonrpc::Reader& reader,
                                             std::string_view text) {
    // The reader is reused across notifications of one wait; a parse failure fails the whole wait.
    if (auto read = reader.read(text); !read) return fail(read.error().message());
    std::vector<Statement> out;
    auto entries = velmora_chain::statement_store::statement_entries(reader);
    // A message without statement entries gives an empty list, not an error.
    if (!entries) return out;
    const bool dialect = transport::configured_dialect();
    // One byte buffer is reused for every entry's hex decoding.
    std::vector<std::uint8_t> bytes;
    for (const auto& entry : *entries) {
        // Null entries and entries that are not valid hex are skipped silently, unlike decode
        // failures, which are logged.
        if (!entry || !velmora_text::hex_decode_into(*entry, bytes)) continue;
        // A relayed statement whose signature does not verify is a forgery: skipped like any
        // other statement the wait does not want. One that verifies names its signer; any
        // other proof names none.
        auto statement = velmora_chain::statement_store::decode_verified_statement(bytes, dialect);
        if (!statement) {
            velmora_log::warn(kLogTarget, "skipping statement: " + statement.error());
            continue;
        }
        out.push_back(std::move(*statement));
    }
    return out;
}

// Whether `offer` accepts `s`; a matcher never fails the wait.
bool accepts(const std::function<bool(const Statement&)>& offer, const Statement& s) {
    try {
        // An exception from the matcher counts as rejection, so a throwing matcher only makes the
        // wait run to its deadline.
        return offer(s);
    } catch (...) {
        return false;
    }
}

// Reads notifications until `offer` accepts a statement or the deadline passes. `on_timeout`
// runs after each read that ended by its time-out. The statements of the accepting notification
// after the accepted one go to `unread` when it is given (none are offered), else are dropped.
Result<Statement> read_until_match(velmora_net::WebSocket& ws, Clock::time_point deadline,
                                   const std::function<bool(const Statement&)>& offer,
                                   const std::function<void()>& on_timeout,
                                   const std::string& timeout_message,
                                   std::deque<Statement>* unread = nullptr) {
    velmora_jsonrpc::Reader reader;
    for (;;) {
        // The deadline is checked only before each read, so a wait can end up to one read time-out
        // late: with the 5 s read time-out set at connect, a 12 s wait on a silent subscription
        // ends after about 15 s.
        if (Clock::now() >= deadline) return fail(timeout_message);
        auto msg = ws.read();
        if (!msg) {
            const NetError& e = msg.error();
            // A read time-out only wakes the loop to run on_timeout and recheck the deadline.
            if (e.kind == NetError::Kind::Timeout) {
                if (on_timeout) on_timeout();
                continue;
            }
            if (e.kind == NetError::Kind::Closed)
                return fail("statement subscription closed: " + velmora_net::debug_text(e.close));
            if (e.kind == NetError::Kind::TooLarge)
                return fail(transport::check_ws_response_size(e.size).error());
            return fail("statement subscription read failed: " + e.message());
        }
        // Frames of any kind other than text are ignored.
        if (msg->kind != velmora_net::WsMessage::Kind::Text) continue;
        // The size limit applies to text frames as well as to reads the socket itself rejected as
        // too large.
        if (auto size = transport::check_ws_response_size(msg->data.size()); !size)
            return fail(size.error());
        auto statements = statements_in(reader, msg->data);
        if (!statements) return std::unexpected(std::move(statements.error()));
        // Statements are offered in notification order and the first accepted wins; rejected ones
        // before it are dropped.
        for (auto it = statements->begin(); it != statements->end(); ++it) {
            if (!accepts(offer, *it)) continue;
            // Only the statements after the accepted one are kept, appended to unread so they are
            // offered first on the next wait.
            if (unread)
                unread->insert(unread->end(), std::make_move_iterator(it + 1),
                               std::make_move_iterator(statements->end()));
            return std::move(*it);
        }
    }
}

void unsubscribe_and_close(velmora_net::WebSocket& ws, const std::string& id) {
    (void)ws.send_text(
        velmora_jsonrpc::request(2, "statement_unsubscribeStatement", nlohmann::json::array({id})));
    ws.close();
}

// Subscribes, submits, prints the marker line (when there is one) and waits `seconds`.
Result<Statement> submit_and_wait(std::span<const std::uint8_t> statement,
                                  std::optional<std::string_view> marker_line,
                                  std::uint64_t seconds, const StatementMatcher& matcher) {
    auto sub = subscribe();
    if (!sub) return std::unexpected(std::move(sub.error()));
    auto& [subscription, id] = *sub;
    err_line("SUBSCRIBE_READY id=" + id);
    // The submission goes out only after the subscription id is known.
    if (auto sent = submit_encoded_statement(statement); !sent)
        return std::unexpected(std::move(sent.error()));
    if (marker_line) err_line(*marker_line);
    auto found =
        read_until_match(subscription.connection, Clock::now() + std::chrono::seconds(seconds),
                         matcher, {}, "timed out waiting for matching v2 statement");
    if (!found) return found;
    unsubscribe_and_close(subscription.connection, id);
    return found;
}

}  // namespace

Result<StatementSubscription> connect_statement_subscription() {
    // Reads wake every 5 s for the commands' "still waiting" lines.
    auto options = command_ws_options();
    options.read_timeout = 5s;
    auto connected = transport::walk_endpoints<StatementSubscription>(
        transport::configured_endpoints(), std::nullopt,
        [&](const std::string& endpoint) -> std::expected<StatementSubscription, transport::Error> {
            auto ws = transport::connect(endpoint, options);
            if (!ws) return std::unexpected(std::move(ws.error()));
            return StatementSubscription{std::move(*ws), endpoint};
        });
    if (connected) return std::move(*connected);
    const auto& e = connected.error();
    if (!e.last)
        return fail("all statement-store subscription endpoints failed: no endpoints configured");
    // Names the last endpoint tried and its network message, or its text when no network error was
    // kept.
    return fail("all statement-store subscription endpoints failed: " + e.endpoint + ": " +
                (e.net ? e.net->message() : e.last_text));
}

Result<std::vector<Statement>> statements_from_notification(std::string_view text) {
    velmora_jsonrpc::Reader reader;
    return statements_in(reader, text);
}

Result<std::vector<std::uint8_t>> subscribe_submit_and_wait(std::string_view channel,
                                                            const velmora_sr25519::Keypair& keypair,
                                                            std::span<const std::uint8_t> data,
                                                            std::string_view marker_line,
                                                            const DataMatcher& matcher) {
    // Computed once: a statement must carry this topic, be signed by this keypair and then pass
    // the matcher on its data.
    const auto topic = ss::string_to_topic(channel);
    auto sub = subscribe();
    if (!sub) return std::unexpected(std::move(sub.error()));
    auto& [subscription, id] = *sub;
    err_line("SUBSCRIBE_READY channel=" + std::string(channel) + " id=" + id);
    if (auto sent = submit_raw_with_wallet_key(keypair, channel, data); !sent)
        return std::unexpected(std::move(sent.error()));
    // The marker line is a format string filled with the channel name.
    err_line(velmora_text::fmt(marker_line, channel));
    const std::string channel_text(channel);
    const auto signer = keypair.public_key();
    // Waits the fixed echo time, and each read time-out prints a waiting line for the channel.
    auto found = read_until_match(
        subscription.connection, Clock::now() + std::chrono::seconds(kEchoSeconds),
        [&](const Statement& s) {
            if (std::find(s.topics.begin(), s.topics.end(), topic) == s.topics.end()) return false;
            // The wait is for our own statement: anything not signed by our key is not looked
            // into, so a stranger's data never reaches the matcher.
            if (s.signer != signer) return false;
            return matcher(s.data);
        },
        [&] { err_line("SUBSCRIBE_WAITING channel=" + channel_text); },
        "timed out waiting for statement on channel " + channel_text);
    if (!found) return std::unexpected(std::move(found.error()));
    unsubscribe_and_close(subscription.connection, id);
    err_line("SUBSCRIBE_RECEIVE=ok channel=" + channel_text);
    // Only the accepted statement's data is returned; leftovers are dropped because no unread
    // queue is given.
    return std::move(found->data);
}

Result<Statement> wait_for_matching_statement(std::uint64_t seconds,
                                              const StatementMatcher& matcher) {
    auto sub = subscribe();
    if (!sub) return std::unexpected(std::move(sub.error()));
    auto& [subscription, id] = *sub;
    err_line("SUBSCRIBE_READY id=" + id);
    // Capped at 100 years, 3,153,600,000 s, so a huge request such as UINT64_MAX seconds still
    // gives a limit that can be added to the steady clock's now.
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ull * 365 * 86400));
    auto found = read_until_match(subscription.connection, Clock::now() + limit, matcher, {},
                                  "timed out waiting for matching statement");
    if (!found) return found;
    unsubscribe_and_close(subscription.connection, id);
    return found;
}

Result<Statement> subscribe_submit_and_wait_statement(std::span<const std::uint8_t> statement,
                                                      std::string_view marker_line,
                                                      const StatementMatcher& matcher) {
    // Subscribe, submit, print the marker and wait the fixed echo time.
    return submit_and_wait(statement, marker_line, kEchoSeconds, matcher);
}

Result<Statement> submit_and_wait_for_echo(std::span<const std::uint8_t> statement,
                                           const StatementMatcher& matcher, std::uint64_t seconds) {
    // No marker line; the requested seconds get the same 100-year cap.
    return submit_and_wait(statement, std::nullopt,
                           std::min<std::uint64_t>(seconds, 100ull * 365 * 86400), matcher);
}

Result<StatementWaiter> StatementWaiter::open() {
    auto sub = subscribe();
    if (!sub) return std::unexpected(std::move(sub.error()));
    err_line("SUBSCRIBE_READY id=" + sub->second);
    return StatementWaiter(std::move(sub->first), std::move(sub->second));
}

Result<Statement> StatementWaiter::next(std::uint64_t seconds, const StatementMatcher& matcher,
                                        const std::string& timeout_message) {
    // Leftovers from the previous accepted notification are offered first, oldest first; any the
    // matcher rejects are discarded rather than kept.
    while (!unread_.empty()) {
        Statement s = std::move(unread_.front());
        unread_.pop_front();
        if (accepts(matcher, s)) return s;
    }
    const auto limit = std::chrono::seconds(std::min<std::uint64_t>(seconds, 100ull * 365 * 86400));
    // Passing unread_ keeps the statements after a new match for the next call.
    return read_until_match(subscription_.connection, Clock::now() + limit, matcher, {},
                            timeout_message, &unread_);
}

void StatementWaiter::close() {
    // Sends the unsubscribe for the id open() received and closes the connection.
    unsubscribe_and_close(subscription_.connection, id_);
}

}  // namespace quillon
