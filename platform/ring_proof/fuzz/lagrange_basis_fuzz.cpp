// libFuzzer target: the Lagrange-basis file reader never crashes on any bytes, for either
// domain size or one it does not know, and accepts only a file of the exact size.
#include <cstdint>
#include <cstdlib>

#include "velmora_ring_proof/lagrange_basis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t n : {std::size_t{512}, std::size_t{16384}, std::size_t{1024}}) {
        auto basis = velmora_ring_proof::decode_lagrange_basis(bytes, n);
        if (basis && (size != 8 + 96 * n || basis->size() != n)) std::abort();
    }
    return 0;
}
