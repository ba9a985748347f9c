/*
 * Stands in for a node in tests of the transaction client. ScriptedTransport answers each JSON-RPC
 * method from a per-method queue of canned results or errors and records every request, so a test
 * can assert the exact sequence of methods and params. ScriptedChannel replays a fixed list of
 * watch reads. It logs what was sent, the timeout each read was given and whether it was closed,
 * into a ChannelLog that it shares with the test. scripted_connector hands out such channels, each
 * starting from its own copy of the same reads.
 */
#pragma once
// An in-process node for the transaction client: scripted JSON-RPC answers per method with every
// request recorded, and scripted watch connections.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora_coinage/tx_watch.hpp"
#include "velmora_substrate/rpc.hpp"

namespace coinage_test {

class ScriptedTransport final : public velmora_substrate::RpcTransport {
  public:
    struct Call {
        std::string method;
        std::optional<std::string> params;
    };
    using Answer = std::expected<std::string, velmora_substrate::error::Error>;

    // From now on `method` is answered with this result (replacing what was scripted).
    void on(const std::string& method, std::string result_json) {
        std::lock_guard lock(mutex_);
        // Replaces the whole queue with one answer, so anything queued earlier is dropped and this
        // answer repeats on every later request.
        answers_[method] = {Answer(std::move(result_json))};
    }
    void on_error(const std::string& method, std::string text) {
        std::lock_guard lock(mutex_);
        answers_[method] = {std::unexpected(velmora_substrate::error::Error::rpc(text))};
    }
    // One more answer after those queued; the last one keeps answering.
    void queue(const std::string& method, std::string result_json) {
        std::lock_guard lock(mutex_);
        // Appending to a queue that was never set up makes this the first answer; after on(), the
        // on() answer is served once before this one.
        answers_[method].push_back(std::move(result_json));
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            out.push_back(c.method);
        return out;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    Answer send_request(std::string_view method,
                        const std::optional<std::string>& params) const override {
        // Every request is logged before the lookup, including those that end in the
        // missing-answer error, so calls() shows failed attempts too.
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(method), params});
        auto it = answers_.find(std::string(method));
        if (it == answers_.end() || it->second.empty())
            return std::unexpected(velmora_substrate::error::Error::rpc(
                "RPC error -32601: no scripted answer for " + std::string(method)));
        Answer a = it->second.front();
        // The front is removed only while more answers wait behind it, so the last one repeats:
        // after queue(a) and queue(b) the replies are a, b, b, and so on.
        if (it->second.size() > 1) it->second.pop_front();
        return a;
    }

  private:
    // The members are mutable because send_request is const in the transport interface yet must
    // record calls and advance queues; every access locks this mutex.
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::deque<Answer>> answers_;
    mutable std::vector<Call> calls_;
};

// What one scripted watch connection saw.
struct ChannelLog {
    std::string url;
    std::vector<std::string> sent;
    bool closed = false;
    std::vector<std::chrono::milliseconds> waits;  // what each read was given
};

class ScriptedChannel final : public velmora_coinage::WatchChannel {
  public:
    using Read = std::expected<velmora_coinage::WatchFrame, velmora_coinage::WatchReadError>;
    ScriptedChannel(std::deque<Read> reads, std::shared_ptr<ChannelLog> log)
        : reads_(std::move(reads)), log_(std::move(log)) {}
    std::expected<void, std::string> send_text(std::string_view text) override {
        log_->sent.emplace_back(text);
        return {};
    }
    Read read(std::chrono::milliseconds within) override {
        log_->waits.push_back(within);
        // Once the scripted reads run out, each further read fails the same way, so the client
        // reaches its timeout path without blocking.
        if (reads_.empty())
            return std::unexpected(velmora_coinage::WatchReadError{false, "timed out", true});
        Read r = std::move(reads_.front());
        reads_.pop_front();
        return r;
    }
    void close() override { log_->closed = true; }

  private:
    std::deque<Read> reads_;
    std::shared_ptr<ChannelLog> log_;
};

inline ScriptedChannel::Read text(std::string t) {
    return velmora_coinage::WatchFrame{false, std::move(t)};
}

// A connector that hands out one channel with `reads`, logging into `log`.
inline velmora_coinage::WatchConnector scripted_connector(std::deque<ScriptedChannel::Read> reads,
                                                          std::shared_ptr<ChannelLog> log) {
    // The reads sit behind a shared_ptr so the connector stays copyable; each connection builds
    // its channel from a copy of them, so a second connect replays the same frames from the start.
    auto shared = std::make_shared<std::deque<ScriptedChannel::Read>>(std::move(reads));
    return [shared, log](const std::string& url, const velmora_coinage::WatchOptions&)
               -> std::expected<std::unique_ptr<velmora_coinage::WatchChannel>, std::string> {
        // Overwritten on every connect, so the log keeps only the last URL.
        log->url = url;
        return std::make_unique<ScriptedChannel>(*shared, log);
    };
}

}  // namespace coinage_test
