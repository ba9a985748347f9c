#pragma once
// Wall-clock readings of the command layer. A clock set before 1970 reads as 0, never as an error.
#include <chrono>
#include <cstdint>

namespace quillon {

// Milliseconds since the Unix epoch: whole seconds x 1000 plus the sub-second milliseconds.
std::uint64_t now_millis();
// Whole seconds since the Unix epoch.
std::uint64_t now_unix_seconds();

// The same conversions for a given time point.
std::uint64_t unix_millis(std::chrono::system_clock::time_point at);
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

}  // namespace quillon
