// Runtime metadata as a node returns it (state_getMetadata): decoded, never trusted.
#include <cstdint>
#include <span>

#include "velmora_substrate/runtime_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velmora_substrate::decode_runtime_metadata(std::span<const std::uint8_t>(data, size));
    return 0;
}
