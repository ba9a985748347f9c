/*
 * Runs run_watch_blocking against channels that replay fixed frames, and checks three things: the
 * finalized block hash, the status kinds handed to the observer, and the text for each way a watch
 * can end. The watch helper queues ScriptedChannel reads through coinage_test::scripted_connector.
 * It returns the result, the observed kinds and the shared ChannelLog, which records sent texts,
 * read waits, the URL and whether the channel was closed. Busy, used through watch_busy, is a
 * channel whose subscription never finalizes, so only the deadline can end the watch. The deadline
 * comes from WatchOptions, or from COINAGE_WATCH_TIMEOUT_SECS when the options leave it unset.
 */
#include <gtest/gtest.h>

#include "scripted.hpp"
#include "velmora_coinage/tx_watch.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_coinage;
using coinage_test::ChannelLog;
using coinage_test::ScriptedChannel;
using coinage_test::text;
using velmora_substrate::GeneralError;
using velmora_substrate::H256;

// Two distinct 32-byte hashes as 0x-prefixed hex: kHash is the one a test expects back as
// finalized, and kOther appears in notices that must not end the watch.
const std::string kHash = "0x" + std::string(64, 'a');
const std::string kOther = "0x" + std::string(64, 'b');

// Builds an author_extrinsicUpdate notification. sub and result are spliced in as raw JSON, so sub
// must already be JSON: 42 gives a numeric subscription id and a quoted string gives a string id.
std::string note(const std::string& sub, const std::string& result) {
    return R"({"jsonrpc":"2.0","method":"author_extrinsicUpdate","params":{"subscription":)" + sub +
           R"(,"result":)" + result + "}}";
}

// What one scripted watch leaves behind: its result, the kinds in the order the observer got them,
// and the log the scripted channel shares with the test after the watch returns.
struct Outcome {
    std::expected<H256, GeneralError> result;
    std::vector<WatchStatus::Kind> seen;
    std::shared_ptr<ChannelLog> log;
};

// Submits the fixed extrinsic 0x0102 to a fixed URL and replays reads in queue order. The observer
// fills seen by reference while run_watch_blocking runs, so the list is complete once the call
// returns.
Outcome watch(std::deque<ScriptedChannel::Read> reads, const WatchOptions& options = {}) {
    auto log = std::make_shared<ChannelLog>();
    std::vector<WatchStatus::Kind> seen;
    auto r = run_watch_blocking(
        "ws://node:9944", "0x0102", [&](const WatchStatus& s) { seen.push_back(s.kind); }, options,
        coinage_test::scripted_connector(std::move(reads), log));
    return {std::move(r), seen, log};
}

// A node that answers the subscription, then keeps it busy for ever: in-block notices, and
// `finalized` for another subscription.
class Busy final : public WatchChannel {
  public:
    explicit Busy(std::size_t& reads) : reads_(reads) {}
    std::expected<void, std::string> send_text(std::string_view) override { return {}; }
    // The wait argument is ignored, so every read returns at once. reads_ is bumped before the
    // parity test: the second read (reads_ now 2) sends finalized for subscription t, the third
    // (3) sends in-block for s, and so on, so s never finalizes.
    std::expected<WatchFrame, WatchReadError> read(std::chrono::milliseconds) override {
        if (reads_++ == 0) return WatchFrame{false, R"({"id":1,"result":"s"})"};
        if (reads_ % 2) return WatchFrame{false, note("\"s\"", R"({"inBlock":")" + kOther + "\"}")};
        return WatchFrame{false, note("\"t\"", R"({"finalized":")" + kHash + "\"}")};
    }
    void close() override {}

  private:
    // A reference into the test's counter, so the test can see after the watch ends how many reads
    // it made.
    std::size_t& reads_;
};

// Runs a watch with no observer over a fresh Busy channel; the connector ignores the URL and the
// options.
std::expected<H256, GeneralError> watch_busy(const WatchOptions& options, std::size_t& reads) {
    return run_watch_blocking(
        "ws://node:9944", "0x00", {}, options,
        [&](const std::string&,
            const WatchOptions&) -> std::expected<std::unique_ptr<WatchChannel>, std::string> {
            return std::make_unique<Busy>(reads);
        });
}

TEST(TxWatch, FollowsTheSubscriptionToFinalization) {
    using K = WatchStatus::Kind;
    auto out = watch({
        text(note("42", R"({"inBlock":")" + kOther + "\"}")),  // before the answer
        text(R"({"jsonrpc":"2.0","id":2,"result":"7"})"),      // another id
        text(R"({"jsonrpc":"2.0","id":1,"result":42})"),
        text(note("43", R"({"finalized":")" + kOther + "\"}")),  // another subscription
        text(note("42", R"("ready")")),
        text(note("42", R"({"broadcast":["peer"]})")),
        text(note("\"42\"", R"({"inBlock":7})")),  // not a string: falls through, skipped
        text(note("\"42\"", R"({"inblock":")" + kHash + "\"}")),
        text(note("42", R"({"retracted":")" + kHash + "\"}")),
        text(note("42", R"({"finalityTimeout":")" + kHash + "\"}")),
        velmora_coinage::WatchFrame{true, note("42", R"({"finalized":")" + kHash + "\"}")},
    });
    ASSERT_TRUE(out.result) << out.result.error().to_string();
    EXPECT_EQ(velmora_test::hex(*out.result), std::string(64, 'a'));
    // Ready, retracted and finality-timeout notices, the notice before the answer and those for
    // other ids give no observer call. The single InBlock comes from the lower-case inblock notice
    // on the string id, since the numeric inBlock is skipped.
    EXPECT_EQ(out.seen, (std::vector<K>{K::Broadcast, K::InBlock, K::Finalized}));
    // One text went out, the submit request with id 1; nothing further is sent before the channel
    // closes.
    ASSERT_EQ(out.log->sent.size(), 1u);
    EXPECT_EQ(
        out.log->sent[0],
        R"({"jsonrpc":"2.0","id":1,"method":"author_submitAndWatchExtrinsic","params":["0x0102"]})");
    // Ending on finalization closes the channel.
    EXPECT_TRUE(out.log->closed);
    EXPECT_EQ(out.log->url, "ws://node:9944");
}

// Each case ends without a hash. A status may be a bare string or an object keyed by the status,
// and a usurping value that is not a string is reported as unknown.
TEST(TxWatch, EndingsAndTheirTexts) {
    const auto sub = text(R"({"jsonrpc":"2.0","id":1,"result":"s1"})");
    // One hundred nested arrays: the parse fails and the error carries the whole text.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    using R = ScriptedChannel::Read;
    struct Case {
        const char* name;
        std::deque<R> reads;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"dropped", {sub, text(note("\"s1\"", R"("dropped")"))}, "transaction dropped from pool"},
        {"dropped object",
         {sub, text(note("\"s1\"", R"({"dropped":null})"))},
         "transaction dropped from pool"},
        {"invalid", {sub, text(note("\"s1\"", R"("invalid")"))}, "transaction became invalid"},
        {"invalid object",
         {sub, text(note("\"s1\"", R"({"invalid":1})"))},
         "transaction became invalid"},
        {"usurped by",
         {sub, text(note("\"s1\"", R"({"usurped":"0xabc"})"))},
         "transaction usurped by 0xabc"},
        {"usurped object",
         {sub, text(note("\"s1\"", R"({"usurped":{}})"))},
         "transaction usurped by unknown"},
        {"refused",
         {text(R"({"id":1,"error":{"code":1010,"message":"Invalid Transaction"}})")},
         "author_submitAndWatchExtrinsic subscribe error: Invalid Transaction"},
        {"refused without message",
         {text(R"({"id":1,"error":{"code":1}})")},
         "author_submitAndWatchExtrinsic subscribe error: unknown RPC error"},
        {"closed",
         {sub, std::unexpected(WatchReadError{true, "1000"})},
         "WS connection closed before finalization"},
        {"silence", {sub}, "WS read: timed out"},
        {"not json", {sub, text("nope")}, "WS message parse: nope"},
        {"too deep", {sub, text(deep)}, "WS message parse: " + deep},
        {"bad hash",
         {sub, text(note("\"s1\"", R"({"finalized":"0x0102"})"))},
         "expected 32-byte hash, got 2 bytes"},
        {"bad in-block hash",
         {sub, text(note("\"s1\"", R"({"inBlock":"abc"})"))},
         "hex string missing '0x' prefix: \"abc\""},
    };
    for (const auto& c : cases) {
        auto out = watch(c.reads);
        ASSERT_FALSE(out.result) << c.name;
        EXPECT_EQ(out.result.error().to_string(), c.want) << c.name;
    }
}

TEST(TxWatch, ObserverSeesTheFailingStatus) {
    using K = WatchStatus::Kind;
    // The invalid ending reaches the observer as Invalid before the error comes back, and on this
    // ending the channel is not marked closed.
    auto out = watch({text(R"({"id":1,"result":"s"})"), text(note("\"s\"", R"("invalid")"))});
    EXPECT_EQ(out.seen, std::vector<K>{K::Invalid});
    EXPECT_FALSE(out.log->closed);
    // A usurped ending makes no observer call at all.
    auto usurped =
        watch({text(R"({"id":1,"result":"s"})"), text(note("\"s\"", R"({"usurped":"x"})"))});
    EXPECT_TRUE(usurped.seen.empty());
}

// Busy keeps frames coming, so no single read times out. Only the overall deadline stops the
// watch, after many reads and no sooner than 300 ms.
TEST(TxWatch, ANodeThatNeverFinalizesMeetsTheDeadline) {
    WatchOptions quick;
    quick.deadline = std::chrono::milliseconds(300);
    std::size_t reads = 0;
    const auto start = std::chrono::steady_clock::now();
    auto r = watch_busy(quick, reads);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "transaction not finalized within 300 ms (COINAGE_WATCH_TIMEOUT_SECS); it may still "
              "be finalized later");
    EXPECT_GT(reads, 10u);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));

    // Unset in the options, the setting decides.
    velmora_test::ScopedEnv env("COINAGE_WATCH_TIMEOUT_SECS", "1");
    // With the options left at their defaults, the variable's 1 applies, and the text gives it in
    // seconds rather than milliseconds.
    reads = 0;
    auto from_env = watch_busy({}, reads);
    ASSERT_FALSE(from_env);
    EXPECT_EQ(from_env.error().to_string(),
              "transaction not finalized within 1 s (COINAGE_WATCH_TIMEOUT_SECS); it may still be "
              "finalized later");
}

// No read waits past the deadline: a silent node ends the watch there, not at the read time-out.
TEST(TxWatch, ReadsAreCutToTheDeadline) {
    // The third read finds the script empty. Its wait was already cut to what was left of the 400
    // ms, so the watch ends with the deadline text, not the read time-out.
    WatchOptions options;
    options.deadline = std::chrono::milliseconds(400);
    auto out =
        watch({text(R"({"id":1,"result":"s"})"), text(note("\"s\"", R"("ready")"))}, options);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().to_string(),
              "transaction not finalized within 400 ms (COINAGE_WATCH_TIMEOUT_SECS); it may still "
              "be finalized later");
    // Three reads were made, each waiting more than zero and no more than the deadline.
    ASSERT_EQ(out.log->waits.size(), 3u);
    for (auto w : out.log->waits) {
        EXPECT_GT(w, std::chrono::milliseconds(0));
        EXPECT_LE(w, std::chrono::milliseconds(400));
    }
    // A deadline past the read time-out leaves each read its own limit.
    options.deadline = std::chrono::minutes(10);
    options.read_timeout = std::chrono::seconds(2);
    auto silent = watch({text(R"({"id":1,"result":"s"})")}, options);
    EXPECT_EQ(silent.result.error().to_string(), "WS read: timed out");
    EXPECT_EQ(silent.log->waits.back(), std::chrono::seconds(2));
}

// A zero read time-out is refused, and the refusal is reported under the connect prefix with the
// URL.
TEST(TxWatch, NoWatchWithoutAReadTimeOut) {
    WatchOptions none;
    none.read_timeout = std::chrono::milliseconds(0);
    auto r = run_watch_blocking("ws://127.0.0.1:1", "0x00", {}, none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "WS connect to ws://127.0.0.1:1: the watch needs a positive read time-out");
}

// The connector's own error text is kept after the URL.
TEST(TxWatch, ConnectFailureNamesTheUrl) {
    auto r = run_watch_blocking(
        "ws://127.0.0.1:1", "0x00", {}, {},
        [](const std::string&,
           const WatchOptions&) -> std::expected<std::unique_ptr<WatchChannel>, std::string> {
            return std::unexpected("connection refused");
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "WS connect to ws://127.0.0.1:1: connection refused");
}

}  // namespace
