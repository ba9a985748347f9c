// libFuzzer target: any input either decodes to a value that re-encodes to the same bytes, or is
// refused with a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_dcbor/dcbor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto value = velmora_dcbor::decode(input);
    if (value) {
        const auto again = velmora_dcbor::encode(*value);
        if (!std::equal(again.begin(), again.end(), input.begin(), input.end())) std::abort();
    } else if (value.error().empty()) {
        std::abort();
    }
    return 0;
}
