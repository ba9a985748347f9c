/*
 * Converts a system_clock time point to whole Unix milliseconds or seconds, truncating toward the
 * epoch, so 1999 ms past it gives 1 second; the now_ variants apply this to the current time.
 */
#include "quillon/clock.hpp"

namespace quillon {

std::uint64_t unix_millis(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    // A time point before the epoch gives 0 rather than a negative count cast to a huge unsigned
    // value.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t now_millis() {
    return unix_millis(std::chrono::system_clock::now());
}

std::uint64_t now_unix_seconds() {
    return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace quillon
