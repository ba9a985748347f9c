#pragma once
// Statement waits: subscribe to every statement a node announces, optionally submit one, then
// read notifications until the caller's matcher accepts a statement or the deadline passes.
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

// The first configured endpoint that accepts a connection (5 s read, 10 s write time-outs).
Result<StatementSubscription> connect_statement_subscription();

// The statements of one notification, decoded in the configured dialect. Entries that are not
// strings, not hex, do not decode, or whose signature proof does not verify are skipped. A
// statement carries a signer only when its one proof is a signature that verified.
Result<std::vector<Statement>> statements_from_notification(std::string_view text);

// Submits `data` on `channel` signed by `keypair`, prints `marker_line` (its "{}" filled with
// the channel) and waits up to 75 s for a statement carrying the channel's topic, signed by
// `keypair` (a verified signature), whose data the matcher accepts; returns that data. The
// matcher never sees the data of a statement another key signed, or none did.
Result<std::vector<std::uint8_t>> subscribe_submit_and_wait(std::string_view channel,
                                                            const velmora_sr25519::Keypair& keypair,
                                                            std::span<const std::uint8_t> data,
                                                            std::string_view marker_line,
                                                            const DataMatcher& matcher);

// Waits up to `seconds` for a statement the matcher accepts; submits nothing.
Result<Statement> wait_for_matching_statement(std::uint64_t seconds,
                                              const StatementMatcher& matcher);

// Submits an encoded statement, prints `marker_line` and waits up to 75 s for a statement the
// matcher accepts.
Result<Statement> subscribe_submit_and_wait_statement(std::span<const std::uint8_t> statement,
                                                      std::string_view marker_line,
                                                      const StatementMatcher& matcher);

// The deadline of every echo wait after a submission.
inline constexpr std::uint64_t kEchoWaitSeconds = 75;

// The same sequence without a marker line: the third-generation publications print nothing
// between the submission and the echo. `seconds` is the deadline (tests shorten it).
Result<Statement> submit_and_wait_for_echo(std::span<const std::uint8_t> statement,
                                           const StatementMatcher& matcher,
                                           std::uint64_t seconds = kEchoWaitSeconds);

// One subscription held open across several waits, so that nothing announced between a
// submission and the next wait is missed: open it first, then submit, then wait.
class StatementWaiter {
  public:
    // Connects and subscribes (printing the connection and "SUBSCRIBE_READY id=..." lines).
    static Result<StatementWaiter> open();
    // Reads until the matcher accepts a statement or `seconds` pass (a time-out too large for the
    // clock saturates); fails with `timeout_message` then. Statements announced in the same
    // notification after the accepted one are offered to the next wait first; those a matcher
    // passed over are gone. So at most one notification is held, which the response size bound
    // caps.
    Result<Statement> next(std::uint64_t seconds, const StatementMatcher& matcher,
                           const std::string& timeout_message);
    // Unsubscribes and closes the connection.
    void close();

  private:
    StatementWaiter(StatementSubscription subscription, std::string id)
        : subscription_(std::move(subscription)), id_(std::move(id)) {}
    StatementSubscription subscription_;
    std::string id_;
    std::deque<Statement> unread_;  // the rest of the notification the last wait returned from
};

}  // namespace quillon
