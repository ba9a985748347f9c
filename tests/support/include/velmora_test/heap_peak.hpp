#pragma once
// Peak heap use of a piece of code, counted by replacing the process's operator new and delete
// (link velmora_test_heap into a test binary of its own: the replacement is for the whole
// binary). Every allocation counts by its usable size, touched or not, so the figure does not
// depend on the machine's paging.
#include <cstdint>
#include <functional>

namespace velmora_test {

// Bytes allocated at the peak while `run` ran, above what was allocated when it started.
std::int64_t heap_peak_of(const std::function<void()>& run);

}  // namespace velmora_test
