// libFuzzer target: G1 point decoding in both Zcash forms never crashes, and what it accepts
// encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velmora_bls12_381/g1.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora_bls12_381;
    if (size >= 48) {
        std::span<const std::uint8_t, 48> in(data, 48);
        if (auto p = decode_compressed(in, size % 2 == 0)) {
            auto back = encode_compressed(*p);
            if (std::memcmp(back.data(), data, 48) != 0) std::abort();
        }
    }
    if (size >= 96) {
        std::span<const std::uint8_t, 96> in(data, 96);
        if (auto p = decode_uncompressed(in, false)) {
            auto back = encode_uncompressed(*p);
            if (std::memcmp(back.data(), data, 96) != 0) std::abort();
        }
    }
    return 0;
}
