// libFuzzer target: any input either decodes to a value that re-encodes to the same bytes, or is
// refused with a message; and decoding holds at most a fixed multiple of the input's size in
// memory at once, however deep the counts it claims are nested.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "velmora_dcbor/dcbor.hpp"

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}

namespace {

// The sanitizer's hooks are process-wide; they count only while a decode runs.
std::atomic<bool> counting{false};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void on_malloc(const volatile void*, std::size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const std::size_t now = live.fetch_add(size) + size;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

void on_free(const volatile void* p) {
    if (!counting.load(std::memory_order_relaxed) || p == nullptr) return;
    live.fetch_sub(std::min(live.load(), __sanitizer_get_allocated_size(p)));
}

const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

// The Unicode normalizer loads its tables on first use; that is not the input's doing.
const bool warmed = [] {
    const std::uint8_t accented[] = {0x62, 0xc3, 0xa9};
    return velmora_dcbor::decode(accented).has_value();
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    live = 0;
    peak = 0;
    counting = hooked && warmed;
    auto value = velmora_dcbor::decode(input);
    counting = false;
    // One decoded value (a few dozen bytes) per input byte at most, and some room for tiny inputs.
    const std::size_t cap = 64 * size + 64 * 1024;
    if (peak.load() > cap) {
        std::fprintf(stderr, "dcbor: decoding %zu bytes held %zu bytes at once (cap %zu)\n", size,
                     peak.load(), cap);
        std::abort();
    }
    if (value) {
        const auto again = velmora_dcbor::encode(*value);
        if (!std::equal(again.begin(), again.end(), input.begin(), input.end())) std::abort();
    } else if (value.error().empty()) {
        std::abort();
    }
    return 0;
}
