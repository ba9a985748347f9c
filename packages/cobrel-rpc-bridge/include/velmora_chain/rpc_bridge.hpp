#pragma once
// The bridge between the JSON-RPC client and a light client run by the embedding application.
// The client side queues request texts (bounded), each under a request id and a target chain,
// and waits on a one-shot channel registered under the id for the reply. The light-client side
// takes requests, answers them through the one-shot channels and posts notifications. The
// bridge also keeps clean-up state for subscriptions (which unsubscribe method belongs to a
// subscription request) and prunes it when it grows stale.
//
// Thread: every RpcBridge member may be called from any thread; each queue and map has its own
// lock, and no call blocks except wait_for_response. Every queue is bounded (the constants
// below): a full one refuses, nothing grows without limit. Secrets: none.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_chain {

inline constexpr std::size_t kMaxRpcRequestBytes = 65536;
inline constexpr std::size_t kMaxPendingRequests = 1024;
inline constexpr std::size_t kResponseChannelCapacity = 1024;
inline constexpr std::size_t kNotificationChannelCapacity = 4096;
// Clean-up entries and request times at least this old are pruned, at most once per interval.
inline constexpr std::chrono::seconds kCleanupMaxAge{60};
inline constexpr std::chrono::seconds kPruneInterval{5};

struct RpcRequest {
    std::string text;
    std::uint64_t request_id = 0;
    std::int32_t target_id = 0;
};

// A reply or notification as the light-client side passes it around.
struct RpcResponse {
    std::int32_t target_id = 0;
    std::string text;
};

struct SubNotification {
    std::int32_t target_id = 0;
    std::string subscription_id;
    std::string text;
};

// "RPC request too large ({n} bytes, max {max})" or "RPC request queue full ({n} pending)".
class RpcEnqueueError {
  public:
    enum class Kind { TooLarge, QueueFull };

    static RpcEnqueueError too_large(std::size_t length) {
        return {Kind::TooLarge, length, kMaxRpcRequestBytes};
    }
    static RpcEnqueueError queue_full(std::size_t pending) { return {Kind::QueueFull, pending, 0}; }

    Kind kind() const { return kind_; }
    std::string message() const;

  private:
    RpcEnqueueError(Kind kind, std::size_t a, std::size_t b) : kind_(kind), a_(a), b_(b) {}
    Kind kind_;
    std::size_t a_;
    std::size_t b_;
};

// What the bridge remembers about a subscription request so that it can be undone.
struct CleanupEntry {
    std::int32_t target_id = 0;
    std::optional<std::string> unsubscribe_method;
    std::optional<std::chrono::steady_clock::time_point> created_at;  // none: never pruned
    std::optional<std::string> subscription_id;                       // light-client side data
};

namespace detail {
struct ReplyChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> texts;
    std::size_t senders = 0;
};
}  // namespace detail

// Sending end of a one-shot reply channel; copies share it, and the channel counts as
// disconnected once every copy is gone.
class ReplySender {
  public:
    explicit ReplySender(std::shared_ptr<detail::ReplyChannel> channel);
    ReplySender(const ReplySender& other);
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();
    // Queues the text for the receiver and wakes it; never blocks beyond the channel's lock.
    void send(std::string text) const;

  private:
    std::shared_ptr<detail::ReplyChannel> channel_;
};

class ReplyReceiver {
  public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyChannel> channel)
        : channel_(std::move(channel)) {}

  private:
    friend std::expected<std::string, std::string> wait_for_response(const ReplyReceiver&,
                                                                     std::chrono::nanoseconds);
    std::shared_ptr<detail::ReplyChannel> channel_;
};

// Blocks until a text arrives (returned), the time-out passes or every sender is gone (errors).
std::expected<std::string, std::string> wait_for_response(const ReplyReceiver& receiver,
                                                          std::chrono::nanoseconds timeout);

// A duration as a debug print shows it: 30s, 1.5s, 250ms, 10µs, 0ns.
std::string debug_duration(std::chrono::nanoseconds d);

// The unsubscribe method recorded for a subscription method, if it is one of the known ones.
std::optional<std::string> unsubscribe_method_for(std::string_view method);

class RpcBridge {
  public:
    // Returns: an empty bridge, shared by the clients and the light-client side.
    static std::shared_ptr<RpcBridge> create();

    // ---- client side
    // A request id unique across every client sharing this bridge.
    std::uint64_t next_request_id();
    // Returns: the receiving end of a new one-shot channel under the id; a registration already
    // under the id is dropped (its receiver then sees the channel disconnected).
    ReplyReceiver register_oneshot(std::uint64_t request_id);
    // Drops the registration under the id, if any; a reply arriving later finds no listener.
    void cancel_oneshot(std::uint64_t request_id);
    // Queues the request for the light client and, when it is a known subscription method,
    // records its unsubscribe method in the clean-up entry tracked under the id. Prunes stale
    // state first. Errors: TooLarge (over kMaxRpcRequestBytes, nothing recorded), QueueFull (at
    // kMaxPendingRequests).
    std::expected<void, RpcEnqueueError> enqueue_request(std::int32_t target_id,
                                                         std::uint64_t request_id,
                                                         std::string text);
    // Drops request times and clean-up entries at least kCleanupMaxAge old (entries without a
    // creation time stay); does nothing when the last prune was under kPruneInterval ago.
    void prune_stale_cleanup_state();

    // ---- light-client side
    // Returns: the oldest queued request, or nullopt when none is queued (never waits).
    std::optional<RpcRequest> take_request();
    std::size_t pending_requests() const;
    // Delivers the reply to the channel registered under the id and removes the registration;
    // false when nothing is registered under it.
    bool respond(std::uint64_t request_id, std::string text);
    bool push_response(RpcResponse response);  // false when the reply channel is full
    // Returns: the oldest pushed reply, or nullopt (never waits).
    std::optional<RpcResponse> pop_response();
    bool post_notification(SubNotification notification);  // false when full
    // Returns: the oldest posted notification, or nullopt (never waits).
    std::optional<SubNotification> next_notification();
    // Records (or replaces) the clean-up entry of a subscription request.
    void track_subscription(std::uint64_t request_id, CleanupEntry entry);
    // Returns: a copy of the entry under the id, or nullopt (never tracked, or pruned).
    std::optional<CleanupEntry> cleanup_entry(std::uint64_t request_id) const;
    // Records when a request was sent; pruned with the clean-up state.
    void record_request_time(std::uint64_t id, std::chrono::steady_clock::time_point at);
    bool has_request_time(std::uint64_t id) const;

  private:
    RpcBridge() = default;

    std::atomic<std::uint64_t> next_id_{0};
    std::mutex oneshots_mutex_;
    std::map<std::uint64_t, ReplySender> oneshots_;
    mutable std::mutex queue_mutex_;
    std::deque<RpcRequest> queue_;
    std::mutex responses_mutex_;
    std::deque<RpcResponse> responses_;
    std::mutex notifications_mutex_;
    std::deque<SubNotification> notifications_;
    mutable std::mutex request_times_mutex_;
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> request_times_;
    mutable std::mutex subscriptions_mutex_;
    std::map<std::uint64_t, CleanupEntry> cleanup_;
    std::atomic<std::uint64_t> last_prune_secs_{0};
};

}  // namespace velmora_chain
