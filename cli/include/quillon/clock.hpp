#pragma once
// Wall-clock readings of the command layer. A clock set before 1970 reads as 0, never as an error.
// Thread: any thread (the system clock only). Secrets: none.
#include <chrono>
#include <cstdint>

namespace quillon {

// Returns: milliseconds since the Unix epoch (truncated).
std::uint64_t now_millis();
// Returns: whole seconds since the Unix epoch (truncated).
std::uint64_t now_unix_seconds();

// Returns: the same conversions for a given time point; 0 before the epoch.
std::uint64_t unix_millis(std::chrono::system_clock::time_point at);
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

}  // namespace quillon
