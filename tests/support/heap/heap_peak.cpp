/*
 * Replaces the global operator new and delete so every allocation and free in the binary goes
 * through allocate and release. heap_peak_of turns on counting around a callback: each block adds
 * its usable size on allocation and subtracts it on free, and the highest running total is kept.
 * freed_blocks_holding turns on watching instead, which scans each block for a byte string just
 * before it is freed. Both share this file's atomic flags and counters.
 */
#include "velmora_test/heap_peak.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> current{0};
std::atomic<std::int64_t> peak{0};
// The bytes looked for in every block freed while watching, and how many blocks held them.
std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<std::size_t> holding{0};

void* allocate(std::size_t n) {
    // A zero-byte request still gets a real block, so each new returns a pointer that delete can
    // free.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) {
        // fetch_add returns the old total, so the size is added again: 100 before and a 48-byte
        // block give 148.
        const auto now = current.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                         static_cast<std::int64_t>(malloc_usable_size(p));
        auto seen = peak.load();
        // On failure compare_exchange_weak reloads seen, so the loop retries until peak is at
        // least now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    // The whole usable size is scanned, so bytes past the requested size count too.
    if (watching.load(std::memory_order_acquire) &&
        ::memmem(p, malloc_usable_size(p), watched.data(), watched.size()) != nullptr)
        holding.fetch_add(1);
    if (counting.load(std::memory_order_relaxed))
        current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace velmora_test {

std::int64_t heap_peak_of(const std::function<void()>& run) {
    // Reset before counting is on, so the callback's allocations are measured from zero.
    current = 0;
    peak = 0;
    counting = true;
    run();
    counting = false;
    return peak.load();
}

std::size_t freed_blocks_holding(std::string_view needle, const std::function<void()>& run) {
    watched = needle;
    holding = 0;
    watching = true;
    run();
    watching = false;
    return holding.load();
}

}  // namespace velmora_test
