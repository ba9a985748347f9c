#pragma once
// A plain fork-join loop over an index range, used by the multi-scalar multiplication and the
// FFTs. Threads live only for the call; when the system refuses a thread, its slice runs on the
// calling thread.
// Errors: none reported (a refused thread is not an error). Secrets: none of its own.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora_bls12_381 {

// The thread count to use for a request of `threads` (0 = all cores).
inline unsigned thread_count(unsigned threads) {
    if (threads != 0) return threads;
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw;
}

// Calls fn(begin, end, part) on `parts` contiguous slices of [0, count) at once, the first on the
// calling thread. Slices are never empty; fewer slices run when count is small.
template <typename Fn>
void parallel_for(std::size_t count, unsigned parts, Fn&& fn) {
    const std::size_t n =
        std::min<std::size_t>(std::max(1U, parts), std::max<std::size_t>(count, 1));
    if (n <= 1) {
        if (count) fn(std::size_t{0}, count, std::size_t{0});
        return;
    }
    // A slice whose thread cannot be started runs on the calling thread instead.
    std::vector<std::size_t> here;
    std::vector<std::jthread> pool;
    pool.reserve(n - 1);
    for (std::size_t p = 1; p < n; ++p) {
        try {
            pool.emplace_back([&fn, count, n, p] { fn(count * p / n, count * (p + 1) / n, p); });
        } catch (const std::system_error&) {
            here.push_back(p);
        }
    }
    fn(std::size_t{0}, count / n, std::size_t{0});
    for (std::size_t p : here)
        fn(count * p / n, count * (p + 1) / n, p);
}

}  // namespace velmora_bls12_381
