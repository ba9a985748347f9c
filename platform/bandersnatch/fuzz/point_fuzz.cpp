// Bandersnatch point encodings from outside (member keys, VRF outputs): a point that decodes
// encodes to bytes that decode to the same point.
#include <cstdint>
#include <span>

#include "velmora_bandersnatch/curve.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bs = velmora_bandersnatch;
    if (size < 32) return 0;
    const auto point = bs::decode(std::span<const std::uint8_t, 32>(data, 32));
    if (!point) return 0;
    const auto encoded = bs::encode(*point);
    const auto again = bs::decode(encoded);
    if (!again || !bs::equal(*again, *point)) __builtin_trap();
    return 0;
}
