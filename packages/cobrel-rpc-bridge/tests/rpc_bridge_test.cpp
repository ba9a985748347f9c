/*
 * Covers the bridge's limits and message paths. The tests check request size and queue bounds with
 * FIFO order, and the recording of unsubscribe methods for tracked subscriptions. They also check
 * one-shot replies with timeout and disconnection, throttled pruning of old state, unique request
 * ids across threads, bounded response and notification queues, and the duration text format.
 */
#include <gtest/gtest.h>

#include <thread>

#include "velmora_chain/rpc_bridge.hpp"

namespace {

using namespace velmora_chain;
using namespace std::chrono_literals;

// Builds a minimal request whose /method is `method`, so enqueue_request can look up the matching
// unsubscribe method.
std::string request(const std::string& method) {
    return R"({"id":1,"jsonrpc":"2.0","method":")" + method + R"(","params":[]})";
}

TEST(RpcBridge, RequestSizeLimit) {
    auto bridge = RpcBridge::create();
    // 65536 bytes is accepted and 65537 refused, so the limit is inclusive. The refused request is
    // not queued, leaving one pending.
    EXPECT_TRUE(bridge->enqueue_request(1, 1, std::string(65536, 'x')).has_value());
    auto big = bridge->enqueue_request(1, 2, std::string(65537, 'x'));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().kind(), RpcEnqueueError::Kind::TooLarge);
    EXPECT_EQ(big.error().message(), "RPC request too large (65537 bytes, max 65536)");
    EXPECT_EQ(bridge->pending_requests(), 1u);
}

TEST(RpcBridge, QueueLimitAndOrder) {
    auto bridge = RpcBridge::create();
    // Fills the queue to 1024 so the next request is refused. Taking one frees a slot, and that
    // first taken has id 0, showing FIFO order.
    for (std::uint64_t i = 0; i < 1024; ++i)
        ASSERT_TRUE(bridge->enqueue_request(3, i, "r").has_value());
    auto full = bridge->enqueue_request(3, 1024, "r");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(), "RPC request queue full (1024 pending)");
    EXPECT_EQ(bridge->pending_requests(), 1024u);
    auto first = bridge->take_request();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request_id, 0u);
    EXPECT_EQ(first->target_id, 3);
    EXPECT_TRUE(bridge->enqueue_request(3, 1024, "r").has_value());
}

TEST(RpcBridge, SubscriptionMethodsRecordTheirUnsubscribeMethod) {
    // Pairs each request text with its expected unsubscribe method. Misspellings, a changed case,
    // non-subscription methods, a numeric method and unparseable text all expect nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {request("chain_subscribeNewHeads"), "chain_unsubscribeNewHeads"},
        {request("chain_subscribeAllHeads"), "chain_unsubscribeAllHeads"},
        {request("chain_subscribeFinalizedHeads"), "chain_unsubscribeFinalizedHeads"},
        {request("chainHead_v1_follow"), "chainHead_v1_unfollow"},
        {request("state_subscribeStorage"), "state_unsubscribeStorage"},
        {request("state_subscribeRuntimeVersion"), "state_unsubscribeRuntimeVersion"},
        {request("statement_subscribeStatement"), "statement_unsubscribeStatement"},
        {request("transactionWatch_v1_submitAndWatch"), "transactionWatch_v1_unwatch"},
        {request("chain_subscribeNewHead"), std::nullopt},
        {request("Chain_subscribeNewHeads"), std::nullopt},
        {request("state_getStorage"), std::nullopt},
        {R"({"id":1,"method":7})", std::nullopt},
        {"not json", std::nullopt},
    };
    auto bridge = RpcBridge::create();
    std::uint64_t id = 100;
    for (const auto& [text, expected] : table) {
        SCOPED_TRACE(text);
        // Tracks the id first, since enqueue_request only updates ids already tracked. The checks
        // then show that both target and unsubscribe method were rewritten, including to nullopt.
        bridge->track_subscription(id, {0, "stale", std::nullopt, std::nullopt});
        ASSERT_TRUE(bridge->enqueue_request(9, id, text).has_value());
        auto entry = bridge->cleanup_entry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->unsubscribe_method, expected);
        EXPECT_EQ(entry->target_id, 9);
        ++id;
    }
    // Untracked ids get no entry; the entry is updated even when the queue then refuses.
    ASSERT_TRUE(bridge->enqueue_request(9, 1, request("chainHead_v1_follow")).has_value());
    EXPECT_FALSE(bridge->cleanup_entry(1));
    // A second bridge filled to 1024 shows the cleanup entry is updated even though the queue
    // refuses the request.
    auto full = RpcBridge::create();
    for (std::uint64_t i = 0; i < 1024; ++i)
        ASSERT_TRUE(full->enqueue_request(0, i, "r").has_value());
    full->track_subscription(5000, {});
    EXPECT_FALSE(full->enqueue_request(4, 5000, request("chainHead_v1_follow")).has_value());
    EXPECT_EQ(full->cleanup_entry(5000)->unsubscribe_method, "chainHead_v1_unfollow");
}

TEST(RpcBridge, OneshotRepliesTimeOutsAndDisconnection) {
    auto bridge = RpcBridge::create();
    // After the replacement the first channel has no senders and no replies, so its wait returns
    // disconnection at once instead of waiting 5s.
    auto first = bridge->register_oneshot(7);
    auto second = bridge->register_oneshot(7);  // replaces and drops the first sender
    EXPECT_EQ(wait_for_response(first, 5s).error(),
              "light client response channel disconnected unexpectedly");

    // Replies after 20ms from another thread, so the main thread is already blocked in
    // wait_for_response and is woken by send.
    std::thread light_client([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(bridge->respond(7, R"({"result":1})"));
    });
    EXPECT_EQ(wait_for_response(second, 5s).value(), R"({"result":1})");
    light_client.join();
    EXPECT_FALSE(bridge->respond(7, "late"));  // the registration went with the reply

    // Nothing ever answers id 8, so the wait can only end by timeout, and the message shows 50ms
    // formatted by debug_duration.
    auto waiting = bridge->register_oneshot(8);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_response(waiting, 50ms).error(),
              "light client response timed out after 50ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // Cancelling drops the only sender, so a later wait fails with disconnection rather than
    // waiting out 5s.
    bridge->cancel_oneshot(8);
    EXPECT_EQ(wait_for_response(waiting, 5s).error(),
              "light client response channel disconnected unexpectedly");
}

TEST(RpcBridge, PruningDropsOldStateAtMostOncePerInterval) {
    auto bridge = RpcBridge::create();
    const auto now = std::chrono::steady_clock::now();
    // Ids 1 to 3 are 61s old, 10s old and undated; ids 4 and 5 are 60s and 59s old. The results
    // place the age cutoff above 59s and at most 60s, and show undated entries are kept.
    bridge->track_subscription(1, {0, std::nullopt, now - 61s, std::nullopt});
    bridge->track_subscription(2, {0, std::nullopt, now - 10s, std::nullopt});
    bridge->track_subscription(3, {0, std::nullopt, std::nullopt, std::nullopt});
    bridge->record_request_time(4, now - 60s);
    bridge->record_request_time(5, now - 59s);
    ASSERT_TRUE(bridge->enqueue_request(0, 10, "r").has_value());  // prunes
    EXPECT_FALSE(bridge->cleanup_entry(1));
    EXPECT_TRUE(bridge->cleanup_entry(2));
    EXPECT_TRUE(bridge->cleanup_entry(3));
    EXPECT_FALSE(bridge->has_request_time(4));
    EXPECT_TRUE(bridge->has_request_time(5));
    // Entry 6 is older than any cutoff, so its survival shows the second enqueue was throttled
    // rather than judged by age.
    bridge->track_subscription(6, {0, std::nullopt, now - 120s, std::nullopt});
    ASSERT_TRUE(bridge->enqueue_request(0, 11, "r").has_value());  // within 5 s: no pruning
    EXPECT_TRUE(bridge->cleanup_entry(6));
}

TEST(RpcBridge, RequestIdsAreUniqueAcrossThreads) {
    auto bridge = RpcBridge::create();
    // Each thread writes only its own vector, so the vectors need no locking. After the joins,
    // sorting and adjacent_find expose any duplicate id.
    std::vector<std::uint64_t> seen[4];
    std::vector<std::thread> threads;
    for (auto& list : seen) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                list.push_back(bridge->next_request_id());
        });
    }
    for (auto& t : threads)
        t.join();
    std::vector<std::uint64_t> all;
    for (auto& list : seen)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(RpcBridge, ChannelsAreBounded) {
    auto bridge = RpcBridge::create();
    // Fills each queue to capacity so the next push is refused, then pops one from each to show
    // both hold entries.
    for (std::size_t i = 0; i < kNotificationChannelCapacity; ++i)
        ASSERT_TRUE(bridge->post_notification({}));
    EXPECT_FALSE(bridge->post_notification({}));
    for (std::size_t i = 0; i < kResponseChannelCapacity; ++i)
        ASSERT_TRUE(bridge->push_response({}));
    EXPECT_FALSE(bridge->push_response({}));
    EXPECT_TRUE(bridge->next_notification());
    EXPECT_TRUE(bridge->pop_response());
}

TEST(RpcBridge, DurationsPrintLikeADebugPrint) {
    // Covers each unit and the trimming of the fraction. 1500ms trims to "1.5s", 30s prints no
    // fraction, and 1000000001ns keeps its padded zeros.
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {30s, "30s"},
        {1500ms, "1.5s"},
        {250ms, "250ms"},
        {1250us, "1.25ms"},
        {10us, "10µs"},
        {0ns, "0ns"},
        {1000000001ns, "1.000000001s"}};
    for (const auto& [d, text] : cases)
        EXPECT_EQ(debug_duration(d), text);
}

}  // namespace
