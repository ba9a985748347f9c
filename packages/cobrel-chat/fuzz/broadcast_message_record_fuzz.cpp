// libFuzzer target: any input is refused with a message or decodes to a broadcast message
// record whose own encoding decodes again to the same record (unknown keys are dropped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/v3/broadcast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora_crypto::v3::broadcast::BroadcastMessageRecord;
    const std::span<const std::uint8_t> input(data, size);
    auto first = BroadcastMessageRecord::from_cbor_data(input);
    if (!first) {
        if (first.error().message().empty()) std::abort();
        return 0;
    }
    auto second = BroadcastMessageRecord::from_cbor_data(first->to_cbor_data());
    if (!second || !(*second == *first)) std::abort();
    return 0;
}
