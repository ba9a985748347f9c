#pragma once
// Peak heap use of a piece of code, and what the blocks it freed still held, seen by replacing
// the process's operator new and delete (link velmora_test_heap into a test binary of its own:
// the replacement is for the whole binary). Every allocation counts by its usable size, touched
// or not, so the figure does not depend on the machine's paging.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora_test {

// Bytes allocated at the peak while `run` ran, above what was allocated when it started.
std::int64_t heap_peak_of(const std::function<void()>& run);

// How many blocks freed while `run` ran still held `needle` when they were freed: copies of a
// secret left for the allocator to hand out again. `needle` must outlive the call.
std::size_t freed_blocks_holding(std::string_view needle, const std::function<void()>& run);

}  // namespace velmora_test
