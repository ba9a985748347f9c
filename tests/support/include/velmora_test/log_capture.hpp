#pragma once
// Collects the records of velmora_log while alive. Thread-safe: the records live in shared
// state, so a background thread still inside the sink for a moment after it is removed writes
// into memory that is still there.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_log/log.hpp"

namespace velmora_test {

class LogCapture {
  public:
    struct Entry {
        velmora_log::Level level;
        std::string target;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    // "target|message" of each record, in order; only those of `level` when given.
    std::vector<std::string> lines(std::optional<velmora_log::Level> level = std::nullopt) const;
    // The messages of the records of `level`.
    std::vector<std::string> messages(velmora_log::Level level) const;
    // Whether any message contains `needle`.
    bool contains(std::string_view needle) const;
    void clear();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace velmora_test
