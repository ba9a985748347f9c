#pragma once
// Statement waits: subscribe to every statement a node announces, optionally submit one, then
// read notifications until the caller's matcher accepts a statement or the deadline passes.
// Each read waits at most 5 s, so a wait ends at most that long after its deadline. Progress lines
// go to standard error: "SUBSCRIBE_CONNECTED={endpoint}", then "SUBSCRIBE_READY ...".
// Errors (every wait): those of connect_statement_subscription; the subscription's "send
// statement subscription", "read statement subscription response", "unexpected subscription
// response: {frame}", "statement subscription RPC error: {excerpt}", "missing subscription id",
// the size or JSON message; while reading, "statement subscription closed: {close frame}",
// "statement subscription read failed: {}", the size message, a notification that is not JSON,
// and the wait's time-out message; a submitting wait also fails as its submission does.
// Thread: blocking calls on the calling thread; the matcher runs on it. No shared state.
// Secrets: key pairs are borrowed for signing; statements are public.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_net/net.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace quillon {

using velmora_encoding::statement_store::Statement;
// Accepts or rejects one decoded statement; whatever fails inside it counts as a rejection.
using StatementMatcher = std::function<bool(const Statement&)>;
// The first-generation form: sees the data of statements carrying the channel's topic.
using DataMatcher = std::function<bool(std::span<const std::uint8_t>)>;

struct StatementSubscription {
    velmora_net::WebSocket connection;
    std::string endpoint;
};

// The first configured endpoint that accepts a connection (5 s read, 10 s write time-outs); the
// environment's list, not the process-wide endpoint override.
// Errors: "all statement-store subscription endpoints failed: {endpoint}: {network message}" for
// the last endpoint tried.
Result<StatementSubscription> connect_statement_subscription();

// The statements of one notification, decoded in the configured dialect. Entries that are not
// strings, not hex, do not decode, or whose signature proof does not verify are skipped. A
// statement carries a signer only when its one proof is a signature that verified.
// Returns: the statements in notification order; none when the text holds no statement list.
// Errors: the JSON reader's message when the text is not JSON or nests too deep.
Result<std::vector<Statement>> statements_from_notification(std::string_view text);

// Submits `data` on `channel` signed by `keypair`, prints `marker_line` (its "{}" filled with
// the channel) and waits up to 75 s for a statement carrying the channel's topic, signed by
// `keypair` (a verified signature), whose data the matcher accepts; returns that data. The
// matcher never sees the data of a statement another key signed, or none did. While waiting,
// each read time-out prints "SUBSCRIBE_WAITING channel={}"; a match prints
// "SUBSCRIBE_RECEIVE=ok channel={}" after unsubscribing.
// Errors: those of submit_raw_with_wallet_key; "timed out waiting for statement on channel {}".
Result<std::vector<std::uint8_t>> subscribe_submit_and_wait(std::string_view channel,
                                                            const velmora_sr25519::Keypair& keypair,
                                                            std::span<const std::uint8_t> data,
                                                            std::string_view marker_line,
                                                            const DataMatcher& matcher);

// Waits up to `seconds` for a statement the matcher accepts; submits nothing. A time-out too
// large for the clock saturates.
// Returns: the accepted statement (the rest of its notification is dropped).
// Errors: "timed out waiting for matching statement".
Result<Statement> wait_for_matching_statement(std::uint64_t seconds,
                                              const StatementMatcher& matcher);

// Submits an encoded statement, prints `marker_line` and waits up to 75 s for a statement the
// matcher accepts.
// Errors: those of submit_encoded_statement; "timed out waiting for matching v2 statement".
Result<Statement> subscribe_submit_and_wait_statement(std::span<const std::uint8_t> statement,
                                                      std::string_view marker_line,
                                                      const StatementMatcher& matcher);

// The deadline of every echo wait after a submission.
inline constexpr std::uint64_t kEchoWaitSeconds = 75;

// The same sequence without a marker line: the third-generation publications print nothing
// between the submission and the echo. `seconds` is the deadline (tests shorten it; too large a
// value saturates).
// Errors: as subscribe_submit_and_wait_statement.
Result<Statement> submit_and_wait_for_echo(std::span<const std::uint8_t> statement,
                                           const StatementMatcher& matcher,
                                           std::uint64_t seconds = kEchoWaitSeconds);

// One subscription held open across several waits, so that nothing announced between a
// submission and the next wait is missed: open it first, then submit, then wait.
// Thread: one caller at a time (it owns its connection).
class StatementWaiter {
  public:
    // Connects and subscribes (printing the connection and "SUBSCRIBE_READY id=..." lines).
    // Errors: those of the subscription (see above).
    static Result<StatementWaiter> open();
    // Reads until the matcher accepts a statement or `seconds` pass (a time-out too large for the
    // clock saturates); fails with `timeout_message` then. Statements announced in the same
    // notification after the accepted one are offered to the next wait first; those a matcher
    // passed over are gone. So at most one notification is held, which the response size bound
    // caps.
    Result<Statement> next(std::uint64_t seconds, const StatementMatcher& matcher,
                           const std::string& timeout_message);
    // Unsubscribes and closes the connection; a failed send is ignored.
    void close();

  private:
    StatementWaiter(StatementSubscription subscription, std::string id)
        : subscription_(std::move(subscription)), id_(std::move(id)) {}
    StatementSubscription subscription_;
    std::string id_;
    std::deque<Statement> unread_;  // the rest of the notification the last wait returned from
};

}  // namespace quillon
