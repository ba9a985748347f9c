/*
 * Backs LogCapture with a mutex-guarded vector that the log sink appends to. Each query helper
 * copies the vector under the lock through entries() and filters the copy, so a record logged
 * meanwhile shows up only in a later call.
 */
#include "velmora_test/log_capture.hpp"

#include <mutex>

namespace velmora_test {

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    velmora_log::set_sink([state = state_](const velmora_log::Record& r) {
        std::lock_guard lock(state->mutex);
        state->entries.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
}

LogCapture::~LogCapture() {
    // Installs an empty sink. A sink call already running still holds its own copy of the shared
    // State, so it writes into live memory.
    velmora_log::set_sink({});
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

std::vector<std::string> LogCapture::lines(std::optional<velmora_log::Level> level) const {
    std::vector<std::string> out;
    // Works on a copy, so the lock is not held while strings are built.
    for (const auto& e : entries()) {
        if (!level || e.level == *level) out.push_back(e.target + "|" + e.message);
    }
    return out;
}

std::vector<std::string> LogCapture::messages(velmora_log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
        if (e.level == level) out.push_back(e.message);
    }
    return out;
}

bool LogCapture::contains(std::string_view needle) const {
    for (const auto& e : entries()) {
        if (e.message.find(needle) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->entries.clear();
}

}  // namespace velmora_test
