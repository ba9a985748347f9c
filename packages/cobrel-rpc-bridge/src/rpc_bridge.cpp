/*
 * Passes JSON-RPC text between callers and a light client through mutex-guarded queues.
 * enqueue_request checks size and queue limits, then queues outgoing requests, and take_request
 * drains them in FIFO order. A reply reaches its caller by one of two routes: a per-request
 * one-shot channel (register_oneshot, respond, wait_for_response) or bounded response and
 * notification queues. Each one-shot channel is shared by one receiver and a counted set of
 * ReplySenders, and when that count reaches zero a waiting receiver wakes and reports
 * disconnection. Requests for tracked subscriptions record their target and matching unsubscribe
 * method, and stale tracking state is pruned at most once per interval.
 */
#include "velmora_chain/rpc_bridge.hpp"

#include <array>
#include <utility>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_chain {

namespace {

// Lookup is an exact, case-sensitive match on the first element, so near-misses such as
// "chain_subscribeNewHead" or "Chain_subscribeNewHeads" find no unsubscribe method.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUnsubscribe = {{
    {"chain_subscribeNewHeads", "chain_unsubscribeNewHeads"},
    {"chain_subscribeAllHeads", "chain_unsubscribeAllHeads"},
    {"chain_subscribeFinalizedHeads", "chain_unsubscribeFinalizedHeads"},
    {"chainHead_v1_follow", "chainHead_v1_unfollow"},
    {"state_subscribeStorage", "state_unsubscribeStorage"},
    {"state_subscribeRuntimeVersion", "state_unsubscribeRuntimeVersion"},
    {"statement_subscribeStatement", "statement_unsubscribeStatement"},
    {"transactionWatch_v1_submitAndWatch", "transactionWatch_v1_unwatch"},
}};

// A clock reading before the epoch is clamped to 0 so the unsigned arithmetic in
// prune_stale_cleanup_state never sees a negative value.
std::uint64_t wall_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Whole units, then the fraction (of `digits` digits) without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, std::size_t digits,
                          std::string_view suffix) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Left-pads the fraction so it keeps its leading zeros: 1'000'000'001 ns gives whole 1 and
        // frac 1, and "1" is padded to "000000001", printing "1.000000001s". Callers pass frac
        // below 10^digits, so f.size() never exceeds digits.
        f.insert(0, digits - f.size(), '0');
        // The loop ends because frac != 0 guarantees a non-zero digit, e.g. 500'000'000 becomes
        // "5", so 1500ms prints as "1.5s".
        while (f.back() == '0')
            f.pop_back();
        out += "." + f;
    }
    out += suffix;
    return out;
}

}  // namespace

// For TooLarge, a_ is the request length and b_ the limit; otherwise a_ is the queue length at
// refusal.
std::string RpcEnqueueError::message() const {
    if (kind_ == Kind::TooLarge) {
        return "RPC request too large (" + std::to_string(a_) + " bytes, max " +
               std::to_string(b_) + ")";
    }
    return "RPC request queue full (" + std::to_string(a_) + " pending)";
}

// Every sender, copies included, increments the channel's sender count under its mutex. The count
// lets a waiting receiver tell "no reply yet" from "no reply possible".
ReplySender::ReplySender(std::shared_ptr<detail::ReplyChannel> channel)
    : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

// Delegating to the channel constructor makes each copy add to the sender count as well.
ReplySender::ReplySender(const ReplySender& other) : ReplySender(other.channel_) {}

// The last sender to go wakes every waiter, whose predicate then sees senders == 0 and ends the
// wait.
ReplySender::~ReplySender() {
    std::lock_guard lock(channel_->mutex);
    if (--channel_->senders == 0) channel_->ready.notify_all();
}

// Replies queue in order and each wait_for_response takes one from the front.
void ReplySender::send(std::string text) const {
    std::lock_guard lock(channel_->mutex);
    channel_->texts.push_back(std::move(text));
    channel_->ready.notify_all();
}

std::string debug_duration(std::chrono::nanoseconds d) {
    const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
    // Picks the largest unit of which at least one whole fits, and negative durations print as
    // "0ns". 1250us is 1'250'000 ns, giving 1 ms with frac 250000 over 6 digits, so it prints
    // "1.25ms".
    if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
    return std::to_string(ns) + "ns";
}

std::expected<std::string, std::string> wait_for_response(const ReplyReceiver& receiver,
                                                          std::chrono::nanoseconds timeout) {
    auto& ch = *receiver.channel_;
    std::unique_lock lock(ch.mutex);
    // Ends when a reply is queued, every sender is gone, or the timeout passes. woke is false only
    // when the timeout expired with the predicate still false.
    const bool woke =
        ch.ready.wait_for(lock, timeout, [&] { return !ch.texts.empty() || ch.senders == 0; });
    // A queued reply wins over disconnection, so a reply sent just before its last sender was
    // dropped is still delivered.
    if (!ch.texts.empty()) {
        std::string text = std::move(ch.texts.front());
        ch.texts.pop_front();
        return text;
    }
    // With no reply and no wake, the timeout passed. If the wait did wake, the sender count
    // reached zero with nothing queued.
    if (!woke)
        return std::unexpected("light client response timed out after " + debug_duration(timeout));
    return std::unexpected(std::string("light client response channel disconnected unexpectedly"));
}

std::optional<std::string> unsubscribe_method_for(std::string_view method) {
    for (const auto& [subscribe, unsubscribe] : kUnsubscribe) {
        if (method == subscribe) return std::string(unsubscribe);
    }
    return std::nullopt;
}

// Builds the bridge with new and hands it out only inside a shared_ptr.
std::shared_ptr<RpcBridge> RpcBridge::create() {
    return std::shared_ptr<RpcBridge>(new RpcBridge());
}

std::uint64_t RpcBridge::next_request_id() {
    // Relaxed order suffices: fetch_add is atomic, so concurrent callers each get a distinct
    // value, and no other memory depends on it.
    return next_id_.fetch_add(1, std::memory_order_relaxed);
}

// A second registration for the same id replaces the first. The copy taken in `replaced` keeps the
// old channel's count above zero until after oneshots_mutex_ is released. The old receiver's final
// decrement and notify therefore happen outside that lock, and it then sees disconnection.
ReplyReceiver RpcBridge::register_oneshot(std::uint64_t request_id) {
    auto channel = std::make_shared<detail::ReplyChannel>();
    ReplySender sender(channel);
    std::optional<ReplySender> replaced;  // dropped after the lock is released
    {
        std::lock_guard lock(oneshots_mutex_);
        auto it = oneshots_.find(request_id);
        if (it != oneshots_.end()) {
            replaced.emplace(it->second);
            oneshots_.erase(it);
        }
        oneshots_.emplace(request_id, sender);
    }
    // The local `sender` is destroyed on return, leaving the map's copy as the channel's only
    // sender.
    return ReplyReceiver(channel);
}

// Unknown ids are ignored. Removing the last sender makes a waiting receiver report disconnection
// once `removed` is destroyed after the lock.
void RpcBridge::cancel_oneshot(std::uint64_t request_id) {
    std::optional<ReplySender> removed;
    {
        std::lock_guard lock(oneshots_mutex_);
        auto it = oneshots_.find(request_id);
        if (it == oneshots_.end()) return;
        removed.emplace(it->second);
        oneshots_.erase(it);
    }
}

std::expected<void, RpcEnqueueError> RpcBridge::enqueue_request(std::int32_t target_id,
                                                                std::uint64_t request_id,
                                                                std::string text) {
    // Bytes are counted before any parsing; refused text is never queued or inspected.
    if (text.size() > kMaxRpcRequestBytes)
        return std::unexpected(RpcEnqueueError::too_large(text.size()));
    // Runs on every request that passes the size check; the throttle inside decides whether any
    // work is done.
    prune_stale_cleanup_state();
    std::optional<std::string> unsubscribe;
    // Only the method is wanted; the text is read with the same nesting limit as a reply.
    if (velmora_jsonrpc::Reader reader; reader.read(text)) {
        if (auto method = reader.string_at("/method"))
            unsubscribe = unsubscribe_method_for(*method);
    }
    {
        std::lock_guard lock(subscriptions_mutex_);
        // Only ids already registered by track_subscription are updated. The update precedes the
        // queue check, so it persists even when the queue then refuses the request.
        auto it = cleanup_.find(request_id);
        if (it != cleanup_.end()) {
            it->second.target_id = target_id;
            it->second.unsubscribe_method = std::move(unsubscribe);
        }
    }
    std::lock_guard lock(queue_mutex_);
    // A refusal reports the current length, e.g. "RPC request queue full (1024 pending)".
    if (queue_.size() >= kMaxPendingRequests)
        return std::unexpected(RpcEnqueueError::queue_full(queue_.size()));
    queue_.push_back({std::move(text), request_id, target_id});
    return {};
}

void RpcBridge::prune_stale_cleanup_state() {
    const std::uint64_t now = wall_seconds();
    std::uint64_t last = last_prune_secs_.load();
    // A wall clock stepping backwards counts as no elapsed time instead of wrapping to a huge
    // value.
    const std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed < static_cast<std::uint64_t>(kPruneInterval.count())) return;
    // Only the thread whose compare-exchange installs `now` goes on to prune. A concurrent caller
    // that read the same `last` fails here and returns, so one pass runs per interval.
    if (!last_prune_secs_.compare_exchange_strong(last, now)) return;
    // Ages are measured on the steady clock, while the throttle itself uses wall seconds.
    const auto mono = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(request_times_mutex_);
        // Removal uses >=, so a time exactly kCleanupMaxAge old is dropped.
        std::erase_if(request_times_,
                      [&](const auto& kv) { return mono - kv.second >= kCleanupMaxAge; });
    }
    std::lock_guard lock(subscriptions_mutex_);
    // Entries with no created_at are never removed by age.
    std::erase_if(cleanup_, [&](const auto& kv) {
        return kv.second.created_at && mono - *kv.second.created_at >= kCleanupMaxAge;
    });
}

std::optional<RpcRequest> RpcBridge::take_request() {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return std::nullopt;
    RpcRequest r = std::move(queue_.front());
    queue_.pop_front();
    return r;
}

std::size_t RpcBridge::pending_requests() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}

// The registration is removed under the lock and the reply is sent after the lock is released, so
// a second respond for the same id returns false. Destroying `sender` afterwards drops the last
// sender, but the reply is already queued and wait_for_response returns it first.
bool RpcBridge::respond(std::uint64_t request_id, std::string text) {
    std::optional<ReplySender> sender;
    {
        std::lock_guard lock(oneshots_mutex_);
        auto it = oneshots_.find(request_id);
        if (it == oneshots_.end()) return false;
        sender.emplace(it->second);
        oneshots_.erase(it);
    }
    sender->send(std::move(text));
    return true;
}

// A full queue refuses at once rather than blocking, and the caller gets false.
bool RpcBridge::push_response(RpcResponse response) {
    std::lock_guard lock(responses_mutex_);
    if (responses_.size() >= kResponseChannelCapacity) return false;
    responses_.push_back(std::move(response));
    return true;
}

std::optional<RpcResponse> RpcBridge::pop_response() {
    std::lock_guard lock(responses_mutex_);
    if (responses_.empty()) return std::nullopt;
    RpcResponse r = std::move(responses_.front());
    responses_.pop_front();
    return r;
}

// Same bounded, non-blocking rule as push_response, against its own capacity and mutex.
bool RpcBridge::post_notification(SubNotification notification) {
    std::lock_guard lock(notifications_mutex_);
    if (notifications_.size() >= kNotificationChannelCapacity) return false;
    notifications_.push_back(std::move(notification));
    return true;
}

std::optional<SubNotification> RpcBridge::next_notification() {
    std::lock_guard lock(notifications_mutex_);
    if (notifications_.empty()) return std::nullopt;
    SubNotification n = std::move(notifications_.front());
    notifications_.pop_front();
    return n;
}

// Replaces any existing entry for the id.
void RpcBridge::track_subscription(std::uint64_t request_id, CleanupEntry entry) {
    std::lock_guard lock(subscriptions_mutex_);
    cleanup_[request_id] = std::move(entry);
}

// Returns a copy taken under the lock, so later updates do not affect it.
std::optional<CleanupEntry> RpcBridge::cleanup_entry(std::uint64_t request_id) const {
    std::lock_guard lock(subscriptions_mutex_);
    auto it = cleanup_.find(request_id);
    if (it == cleanup_.end()) return std::nullopt;
    return it->second;
}

void RpcBridge::record_request_time(std::uint64_t id, std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(request_times_mutex_);
    request_times_[id] = at;
}

bool RpcBridge::has_request_time(std::uint64_t id) const {
    std::lock_guard lock(request_times_mutex_);
    return request_times_.contains(id);
}

}  // namespace velmora_chain
