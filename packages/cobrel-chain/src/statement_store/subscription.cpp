/*
 * Runs the statement subscription on a detached thread. start_subscription bumps the epoch and
 * spawns poll_loop, which calls subscribe_loop with backoff until the shared running flag drops.
 * subscribe_loop connects to an endpoint, subscribes, and feeds each text message to
 * handle_notification. That function decodes, skips seen statements, checks proofs, and passes
 * survivors to deliver, which calls the hook installed by set_on_statement. The epoch counter and
 * ready flag are read by callers; ready is set only by the newest epoch's thread once it is
 * subscribed.
 */
#include "subscription.hpp"

#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_chain/statement_store/notification.hpp"
#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_log/log.hpp"
#include "velmora_secret/fatal.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::statement_store::client {
namespace {

using velmora_text::fmt;
namespace ss = velmora_encoding::statement_store;

// Process-wide state lives until the process ends and is never destroyed: detached
// subscription threads may still use it while static destructors run at exit.
std::atomic<std::uint64_t> epoch_counter{0};
// True only while the newest epoch's thread holds a subscription; each start, each reconnect
// attempt, every read failure and the loop's end clear it.
std::atomic<bool> ready{false};

// The hook is called outside the slot's lock, so a hook may replace itself; calls still run
// one at a time (`call_mutex`), and a replacement waits until no call of an earlier hook runs.
struct HookSlot {
    // Held for a whole deliver, so hook calls from any number of threads run one after another.
    std::mutex call_mutex;
    // Guards hook and in_flight only; it is never held while a hook runs.
    std::mutex mutex;
    std::condition_variable idle;
    // Shared, so a delivering call keeps its copy alive after set_on_statement replaces or clears
    // the slot.
    std::shared_ptr<const StatementHook> hook;
    // Number of deliver calls holding a copy of a hook; set_on_statement waits for it to reach
    // zero.
    std::size_t in_flight = 0;
};
HookSlot& hook_slot = *new HookSlot();
// Marks the delivering thread while its hook runs, so a hook that calls set_on_statement skips a
// wait that would count its own call and never end.
thread_local bool inside_hook = false;

void deliver(Statement statement) {
    std::lock_guard serial(hook_slot.call_mutex);
    std::shared_ptr<const StatementHook> hook;
    {
        std::lock_guard lock(hook_slot.mutex);
        // With no hook installed the statement is simply dropped.
        if (!hook_slot.hook) return;
        hook = hook_slot.hook;
        ++hook_slot.in_flight;
    }
    inside_hook = true;
    // Hook exceptions are logged and swallowed, so the subscription thread keeps running after
    // one.
    try {
        (*hook)(std::move(statement));
    } catch (const std::exception& e) {
        velmora_log::warn(kLogTarget, fmt("[ss] statement hook failed: {}", e.what()));
    } catch (...) {
        velmora_log::warn(kLogTarget, "[ss] statement hook failed");
    }
    inside_hook = false;
    hook.reset();  // an earlier hook replaced meanwhile ends here, before its replacer returns
    std::lock_guard lock(hook_slot.mutex);
    --hook_slot.in_flight;
    // Wakes any set_on_statement waiting for in_flight to reach zero.
    hook_slot.idle.notify_all();
}

// The text shortened to at most `limit` bytes, ending on a character boundary.
std::string_view preview(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Steps back over UTF-8 continuation bytes (10xxxxxx): for "ab€" with limit 3, byte 3 is 0x82,
    // so end drops to 2 and the result is "ab".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

void set_on_statement(StatementHook hook) {
    // Declared before the lock, so this reference to the old hook is released only after the lock
    // is.
    std::shared_ptr<const StatementHook> replaced;
    std::unique_lock lock(hook_slot.mutex);
    replaced = std::move(hook_slot.hook);
    // An empty hook leaves the slot cleared, and later deliveries do nothing.
    if (hook) hook_slot.hook = std::make_shared<const StatementHook>(std::move(hook));
    if (inside_hook) return;  // the running call is our caller: waiting would never end
    // Returns once every deliver that copied an earlier hook has dropped its copy.
    hook_slot.idle.wait(lock, [] { return hook_slot.in_flight == 0; });
}

std::uint64_t subscription_epoch() {
    return epoch_counter.load();
}
bool subscription_ready() {
    return ready.load();
}

// Keys come from Blake2b output, whose bytes are already evenly spread; the first sizeof(size_t)
// bytes serve as the bucket hash, and memcpy avoids an unaligned read.
std::size_t SeenStatements::HashOf::operator()(const Hash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
}

bool SeenStatements::insert(const Hash& h) {
    // A duplicate leaves both the set and the order unchanged.
    if (!set_.insert(h).second) return false;
    order_.push_back(h);
    // On the 8193rd distinct hash, half of order_ (4096, the oldest) is dropped, leaving 4097.
    if (set_.size() > kSeenLimit) {
        const std::size_t drop = order_.size() / 2;
        for (std::size_t i = 0; i < drop; ++i) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }
    return true;
}

Hash dedup_statement_hash(const Statement& s) {
    velmora_blake2b::Blake2b state(32);
    auto put = [&](std::span<const std::uint8_t> bytes) { state.update(bytes); };
    // An absent optional field contributes zero bytes of its full width (32, or 64 for a
    // signature), so each field keeps a fixed place in the hashed stream.
    static const std::array<std::uint8_t, 64> zeros{};
    auto put_opt32 = [&](const std::optional<std::array<std::uint8_t, 32>>& v) {
        put(v ? std::span<const std::uint8_t>(*v) : std::span(zeros).first(32));
    };
    // Counts go in as 4-byte little-endian prefixes, e.g. 3 as 03 00 00 00, so the topic count and
    // data length fix where each field ends.
    auto put_u32 = [&](std::uint32_t v) {
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16),
                                    static_cast<std::uint8_t>(v >> 24)};
        put(le);
    };
    put_opt32(s.signer);
    put(s.signature ? std::span<const std::uint8_t>(*s.signature) : std::span(zeros));
    put_opt32(s.decryption_key);
    put_opt32(s.channel);
    put_u32(static_cast<std::uint32_t>(s.topics.size()));
    for (const auto& t : s.topics)
        put(t);
    put_u32(s.priority);
    put_u32(static_cast<std::uint32_t>(s.data.size()));
    put(s.data);
    Hash out;
    state.finish(out);
    return out;
}

Hash seen_key(const Statement& s) {
    // The decoder names a signer and signature only for a statement's single signature proof,
    // which is verified before the key is recorded. That signature binds every other field that
    // dedup_statement_hash covers, and those fields include it: two such statements have the
    // same signer and signature exactly when they have the same hash. Hashing those 96 bytes
    // instead of up to 64 KiB of data keeps the thread close to the cost of bare decoding. A
    // statement that only copies a recorded signature is dropped as seen, as its check would
    // have dropped it.
    if (!s.signer || !s.signature) return dedup_statement_hash(s);
    // The domain string keeps these hashes apart from dedup_statement_hash results, which go into
    // the same seen set.
    static constexpr std::string_view kDomain = "velmora seen signed statement";
    velmora_blake2b::Blake2b state(32);
    state.update(std::span(reinterpret_cast<const std::uint8_t*>(kDomain.data()), kDomain.size()));
    state.update(*s.signer);
    state.update(*s.signature);
    Hash out;
    state.finish(out);
    return out;
}

std::size_t handle_notification(std::string_view text, bool priority_dialect,
                                NotificationState& state) {
    // Read once per notification; the info lines below are built only when it is on.
    const bool logging = velmora_log::enabled();
    auto& reader = state.reader;
    // The reader is reused from notification to notification; text that fails to parse logs at
    // most 200 bytes, cut on a character boundary, and delivers nothing.
    if (auto read = reader.read(text); !read) {
        velmora_log::warn(kLogTarget, fmt("[ss] non-JSON message: {} — {}", read.error().message(),
                                          preview(text, 200)));
        return 0;
    }
    if (logging) {
        velmora_log::info(kLogTarget, fmt("[ss] notification: method={}, msg_len={}",
                                          reader.string_at("/method").value_or(""), text.size()));
    }
    auto entries = statement_entries(reader);
    if (!entries) {
        if (logging) {
            if (auto result = reader.at("/params/result")) {
                velmora_log::info(
                    kLogTarget,
                    fmt("[ss] notification has /params/result but no statements found. Preview: {}",
                        result->excerpt(500)));
            }
        }
        return 0;
    }
    if (logging)
        velmora_log::info(kLogTarget,
                          fmt("[ss] found {} statements in notification", entries->size()));
    std::size_t delivered = 0;
    for (const auto& entry : *entries) {
        // Null entries and strings that are not hex are skipped without a log line; state.bytes is
        // the reused decode buffer.
        if (!entry || !velmora_text::hex_decode_into(*entry, state.bytes)) continue;
        auto fields = ss::walk_statement(state.bytes, priority_dialect);
        if (!fields) {
            velmora_log::warn(kLogTarget, fmt("[ss] decode statement: {}", fields.error()));
            continue;
        }
        Statement statement = ss::to_statement(*fields);
        // The seen check comes before the proof check, so a statement already handed on is skipped
        // without verifying it again.
        const Hash h = seen_key(statement);
        if (state.seen.contains(h)) continue;
        // A node relays what others signed: a statement whose proof fails is a forgery (or
        // corrupt) and must not reach the application, nor mark its hash as seen.
        if (auto admitted = admit_signer(*fields, statement); !admitted) {
            velmora_log::warn(kLogTarget, fmt("[ss] dropping statement with invalid proof: {}",
                                              admitted.error()));
            continue;
        }
        state.seen.insert(h);
        deliver(std::move(statement));
        // Counts handed-on statements even when no hook is installed or the hook throws.
        ++delivered;
    }
    return delivered;
}

namespace {

// An open connection and the endpoint it came from.
struct Connection {
    velmora_net::WebSocket ws;
    std::string endpoint;
};

// The kit's settings (writes within 10 s), with reads that wake every 5 s so that the thread
// sees a stop request in time.
velmora_net::WsOptions subscription_ws_options() {
    auto options = transport::ws_options();
    options.read_timeout = std::chrono::seconds(5);
    return options;
}

// The thread's words for a failed connect: its log line, and the failure it retries after.
struct ConnectTexts {
    std::string log;
    std::string outcome;
};
ConnectTexts connect_failure_texts(const std::string& endpoint,
                                   const std::optional<velmora_net::NetError>& net,
                                   const std::string& text) {
    using velmora_net::NetError;
    // Without a network error, the transport's text serves as both log line and outcome.
    if (!net) return {fmt("[ss] {}: {}", endpoint, text), text};
    const NetError& e = *net;
    auto url = velmora_net::parse_url(endpoint);
    // An endpoint that does not parse leaves the host empty in the DNS messages.
    const std::string host = url ? url->host : std::string();
    switch (e.kind) {
        case NetError::Kind::InvalidUrl:
            return {fmt("[ss] bad WS URL {}: {}", endpoint, e.message()),
                    "bad WS URL: " + e.message()};
        case NetError::Kind::NoHost:
            return {fmt("[ss] no host in endpoint {}", endpoint),
                    "no host in endpoint " + endpoint};
        case NetError::Kind::Resolve:
            return {fmt("[ss] DNS resolve for {}: {}", host, e.message()),
                    "DNS resolve: " + e.message()};
        case NetError::Kind::NoAddress:
            return {fmt("[ss] DNS: no addresses for {}", host), "DNS: no addresses for " + host};
        case NetError::Kind::Connect:
            return {fmt("[ss] TCP connect to {}: {}", endpoint, e.message()),
                    "TCP connect: " + e.message()};
        // Every remaining kind is reported as a handshake failure.
        default:
            return {fmt("[ss] WS handshake with {}: {}", endpoint, e.message()),
                    "WS handshake: " + e.message()};
    }
}

}  // namespace

AttemptOutcome subscribe_loop(const std::atomic<bool>& running, NotificationState& state,
                              std::uint64_t epoch,
                              const std::optional<std::vector<Topic>>& topics) {
    using velmora_net::NetError;
    // Success without a connection: stopped before the next endpoint.
    auto connected = transport::walk_endpoints<std::optional<Connection>>(
        transport::active_endpoints(), std::nullopt,
        [&](const std::string& candidate)
            -> std::expected<std::optional<Connection>, transport::Error> {
            // Checked before each endpoint: a stop yields success with no connection, which the
            // caller reports as stopped.
            if (!running.load()) return std::optional<Connection>();
            auto ws = transport::connect(candidate, subscription_ws_options());
            if (!ws) {
                velmora_log::warn(
                    kLogTarget,
                    connect_failure_texts(candidate, ws.error().net, ws.error().text).log);
                return std::unexpected(std::move(ws.error()));
            }
            return Connection{std::move(*ws), candidate};
        });
    // Stopped while walking the endpoints: reported as stopped, not as a failure.
    if (connected && !*connected) return AttemptOutcome{true, {}, false};
    if (!connected) {
        const auto& e = connected.error();
        velmora_log::warn(kLogTarget, "[ss] all statement store endpoints unreachable");
        // Without e.last the outcome reads "no endpoints configured".
        return AttemptOutcome{false,
                              e.last ? connect_failure_texts(e.endpoint, e.net, e.last_text).outcome
                                     : std::string("no endpoints configured"),
                              false};
    }
    auto& ws = (*connected)->ws;
    const std::string& endpoint = (*connected)->endpoint;
    // Failures before the subscription exists leave live false, so poll_loop applies its full
    // backoff.
    auto failed = [](std::string text, bool live = false) {
        return AttemptOutcome{false, std::move(text), live};
    };

    velmora_log::info(kLogTarget, fmt("[ss] connected to {}, subscribing...", endpoint));
    auto subscribed = transport::subscribe(ws, topics);
    if (!subscribed) {
        using Kind = transport::Error::Kind;
        const auto& e = subscribed.error();
        // Each transport error kind maps to its own outcome text; kinds not listed count as a
        // failed read of the subscribe response.
        switch (e.kind) {
            case Kind::Send:
                return failed("send subscribe: " + e.text);
            case Kind::Closed:
                return failed("unexpected response: Close(" + e.text + ")");
            case Kind::TooLarge:
                return failed(e.text);
            case Kind::NotText:
                return failed("unexpected response: " + e.text);
            case Kind::Json:
                return failed("parse response: " + e.text);
            case Kind::Rpc:
                return failed("subscribe RPC error: " + e.text);
            case Kind::Unexpected:
                return failed("no subscription id in response");
            default:
                return failed("read subscribe response: " + e.text);
        }
    }
    const std::string subscription_id = std::move(*subscribed);
    velmora_log::info(kLogTarget, fmt("[ss] subscribed (id={})", subscription_id));
    // A thread started by an older start_subscription still subscribes but never sets ready, and
    // its failures count as not live.
    const bool live = epoch_counter.load() == epoch;
    if (live) ready.store(true);

    std::uint64_t timeouts = 0;
    const bool dialect = transport::configured_dialect();
    while (running.load()) {
        // Comparing the ping counter before and after read detects pings handled inside it; any
        // ping counts as activity and resets the timeout count.
        const auto pings_before = ws.pings_received();
        auto msg = ws.read();
        if (ws.pings_received() != pings_before) {
            timeouts = 0;
            velmora_log::debug(kLogTarget, "[ss] got ping, sending pong");
        }
        if (!msg) {
            const NetError& e = msg.error();
            if (e.kind == NetError::Kind::Timeout) {
                // With 5 s reads, logging every 12th timeout is roughly one line a minute: #1,
                // #13, #25 and so on.
                if (timeouts % 12 == 0) {
                    velmora_log::debug(
                        kLogTarget, fmt("[ss] read timeout #{}, still listening...", timeouts + 1));
                }
                ++timeouts;
                // A timeout only lets the loop recheck running; the connection stays open.
                continue;
            }
            // Any other read error ends this connection, and ready drops before the outcome
            // returns.
            ready.store(false);
            if (e.kind == NetError::Kind::TooLarge)
                return failed(transport::check_ws_response_size(e.size).error(), live);
            if (e.kind == NetError::Kind::Closed) return failed("WS closed by server", live);
            return failed("WS read: " + e.message(), live);
        }
        // Messages of any kind other than text are logged and ignored.
        if (msg->kind != velmora_net::WsMessage::Kind::Text) {
            velmora_log::debug(kLogTarget,
                               fmt("[ss] got non-text message: {}", velmora_net::debug_text(*msg)));
            continue;
        }
        // Text over the size limit ends the connection, just as an oversized frame reported by
        // read does.
        if (auto size = transport::check_ws_response_size(msg->data.size()); !size) {
            ready.store(false);
            return failed(size.error(), live);
        }
        timeouts = 0;
        handle_notification(msg->data, dialect, state);
    }
    (void)ws.send_text(velmora_jsonrpc::request(2, "statement_unsubscribeStatement",
                                                nlohmann::json::array({subscription_id})));
    // Reached only after running drops; the unsubscribe send's result is ignored and the socket is
    // closed.
    ws.close();
    return AttemptOutcome{true, {}, false};
}

void poll_loop(std::optional<std::vector<Topic>> topics, std::shared_ptr<std::atomic<bool>> running,
               std::uint64_t epoch) {
    using namespace std::chrono_literals;
    // One state serves every reconnection, so statements seen before a reconnect are still skipped
    // after it.
    NotificationState state;
    std::uint64_t backoff = 1;
    while (running->load()) {
        ready.store(false);
        auto outcome = subscribe_loop(*running, state, epoch, topics);
        if (outcome.stopped) break;
        // A subscription lost while it was live retries after 1 s; any other failure waits the
        // current backoff.
        const std::uint64_t delay = outcome.live ? 1 : backoff;
        velmora_log::warn(kLogTarget,
                          fmt("[ss] all endpoints failed - last error: {}. Retrying in {}s...",
                              outcome.error, delay));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
        // Sleeps in 250 ms steps, so a stop request ends the wait within about a quarter second.
        while (running->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(250ms);
        // Delays run 1, 2, 4, 8, 16, 32, then 60 s from then on (2 × min(32, 30)); a live
        // failure's delay of 1 sets the next to 2.
        backoff = 2 * std::min<std::uint64_t>(delay, 30);
    }
    velmora_log::info(kLogTarget, "[ss] poll loop stopped");
    ready.store(false);
}

std::uint64_t start_subscription(std::optional<std::vector<Topic>> topics,
                                 std::shared_ptr<std::atomic<bool>> running) {
    ready.store(false);
    // fetch_add returns the old value, so the first start gets epoch 1 and each later start the
    // next number, which ends earlier threads' live status.
    const std::uint64_t epoch = epoch_counter.fetch_add(1) + 1;
    try {
        std::thread thread(poll_loop, std::move(topics), std::move(running), epoch);
        pthread_setname_np(thread.native_handle(), "ss-subscribe");
        // Detached: the thread owns topics and its share of running, and ends only after running
        // drops.
        thread.detach();
    } catch (const std::system_error&) {
        velmora_log::error(kLogTarget, "failed to spawn thread");
        // A thread that cannot be spawned is fatal to the process.
        velmora_secret::fatal("", "failed to spawn thread");
    }
    return epoch;
}

}  // namespace velmora_chain::statement_store::client
