#pragma once
// A logging facade: records with a target and a level go to the installed sink, or nowhere.
// The command-line program installs none, so kit records are discarded there; tests install one
// to see them.
//
// Thread: safe from any thread. The sink is process-wide state; a sink runs on the logging
// thread, and a record logged from inside a sink is dropped (no recursion).
// Secrets: none may be logged; records go wherever the installed sink sends them.
#include <functional>
#include <string>
#include <string_view>

namespace velmora_log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the process's sink (an empty function removes it). Once it returns, no call of an
// earlier sink is still running (unless called from inside one). Returns: the previous sink.
Sink set_sink(Sink sink);

// Hands the record to the sink, if any; never fails.
void log(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view m) {
    log(Level::Error, target, m);
}
inline void warn(std::string_view target, std::string_view m) {
    log(Level::Warn, target, m);
}
inline void info(std::string_view target, std::string_view m) {
    log(Level::Info, target, m);
}
inline void debug(std::string_view target, std::string_view m) {
    log(Level::Debug, target, m);
}

// Returns: true when a sink is installed; lets callers skip formatting a message nobody reads.
bool enabled();

}  // namespace velmora_log
