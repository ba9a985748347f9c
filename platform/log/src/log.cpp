#include "velmora_log/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora_log {
namespace {

// The one process-wide sink; readers take a shared_ptr copy so a sink can be swapped while
// another thread logs.
std::mutex sink_mutex;
std::shared_ptr<const Sink> current_sink;
std::atomic<bool> has_sink{false};

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    Sink previous = current_sink ? *current_sink : Sink{};
    if (sink) {
        current_sink = std::make_shared<const Sink>(std::move(sink));
    } else {
        current_sink.reset();
    }
    has_sink.store(static_cast<bool>(current_sink), std::memory_order_release);
    return previous;
}

bool enabled() { return has_sink.load(std::memory_order_acquire); }

void log(Level level, std::string_view target, std::string_view message) {
    if (!enabled()) return;
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink) (*sink)(Record{level, target, message});
}

}  // namespace velmora_log
