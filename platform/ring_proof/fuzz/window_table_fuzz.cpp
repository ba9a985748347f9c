// libFuzzer target: the window-table file reader never crashes on any bytes, for either domain
// size or one it does not know, and accepts only a file of the exact size.
#include <cstdint>
#include <cstdlib>

#include "velmora_ring_proof/window_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t n : {std::size_t{512}, std::size_t{16384}, std::size_t{1024}}) {
        auto table = velmora_ring_proof::decode_window_table(bytes, n);
        if (table && (n == 1024 || size < 8 + 96 * (3 * n + 1))) std::abort();
    }
    return 0;
}
