#pragma once
// The subscription thread's parts, private to the package (its tests and benchmark reach them):
// the set of statements already handed on, one notification's handling, the subscribe and poll
// loops, and the statement hook's slot.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmora_chain/statement_store/client.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_chain::statement_store::client {

inline constexpr std::size_t kSeenLimit = 8192;

// Hashes already handed on, with their insertion order; above the limit the older half goes.
class SeenStatements {
  public:
    // False when `h` was already present; otherwise records it (trimming as needed).
    bool insert(const Hash& h);
    bool contains(const Hash& h) const { return set_.contains(h); }
    std::size_t size() const { return order_.size(); }

  private:
    struct HashOf {
        std::size_t operator()(const Hash& h) const noexcept;
    };
    std::unordered_set<Hash, HashOf> set_;
    std::deque<Hash> order_;
};

Hash dedup_statement_hash(const Statement& statement);
// The key the thread records for a statement: dedup_statement_hash, or for a statement with one
// signature proof a hash of its signer and signature (which tells the same statements apart).
Hash seen_key(const Statement& statement);

// What one thread keeps from notification to notification: the JSON reader, the buffer hex
// decodes into, and the statements already handed on.
struct NotificationState {
    velmora_jsonrpc::Reader reader;
    std::vector<std::uint8_t> bytes;
    SeenStatements seen;
};

// Hands one notification's statements on (decode, proof check, de-duplication, hook); what
// subscribe_loop does with each notification text. Returns the number delivered.
std::size_t handle_notification(std::string_view text, bool priority_dialect,
                                NotificationState& state);

struct AttemptOutcome {
    bool stopped = false;
    std::string error;  // when not stopped
    bool live = false;
};

AttemptOutcome subscribe_loop(const std::atomic<bool>& running, NotificationState& state,
                              std::uint64_t epoch, const std::optional<std::vector<Topic>>& topics);
void poll_loop(std::optional<std::vector<Topic>> topics, std::shared_ptr<std::atomic<bool>> running,
               std::uint64_t epoch);

// Starts a subscription thread for a new epoch; returns the epoch.
std::uint64_t start_subscription(std::optional<std::vector<Topic>> topics,
                                 std::shared_ptr<std::atomic<bool>> running);

// Stops the current thread and forgets the key: a clean slate between tests.
void reset();

}  // namespace velmora_chain::statement_store::client
