#include "velmora_log/log.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora_log {
namespace {

// The one process-wide sink; callers take a shared_ptr copy so a sink can be swapped while
// another thread logs, and count themselves in flight so that set_sink can wait for them.
// Never destroyed: detached threads may log while static destructors run at exit.
struct SinkSlot {
    std::mutex mutex;
    std::condition_variable idle;
    std::shared_ptr<const Sink> sink;
    std::size_t in_flight = 0;
};
SinkSlot& slot = *new SinkSlot();
std::atomic<bool> has_sink{false};
thread_local bool inside_sink = false;

}  // namespace

Sink set_sink(Sink sink) {
    std::shared_ptr<const Sink> replaced;
    std::unique_lock lock(slot.mutex);
    replaced = std::move(slot.sink);
    Sink previous = replaced ? *replaced : Sink{};
    if (sink) slot.sink = std::make_shared<const Sink>(std::move(sink));
    has_sink.store(static_cast<bool>(slot.sink), std::memory_order_release);
    // Once we return, no call of an earlier sink runs any more (unless we are inside one: the
    // running call is our caller, and waiting for it would never end).
    if (!inside_sink) slot.idle.wait(lock, [] { return slot.in_flight == 0; });
    return previous;
}

bool enabled() {
    return has_sink.load(std::memory_order_acquire);
}

void log(Level level, std::string_view target, std::string_view message) {
    if (!enabled() || inside_sink) return;  // a sink that logs would call itself
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.sink) return;
        sink = slot.sink;
        ++slot.in_flight;
    }
    struct Done {
        std::shared_ptr<const Sink>& sink;
        ~Done() {
            inside_sink = false;
            sink.reset();  // a replaced sink ends here, before its replacer returns
            std::lock_guard lock(slot.mutex);
            --slot.in_flight;
            slot.idle.notify_all();
        }
    } done{sink};
    inside_sink = true;
    (*sink)(Record{level, target, message});
}

}  // namespace velmora_log
