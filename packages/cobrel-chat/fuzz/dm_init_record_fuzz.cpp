// libFuzzer target: any input is refused with a message or decodes to a record whose own
// encoding decodes again to the same record (unknown keys are dropped on the way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/v3/dm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto first = velmora_crypto::v3::dm::DmInitRecord::from_cbor_data(input);
    if (!first) {
        if (first.error().message().empty()) std::abort();
        return 0;
    }
    const auto bytes = velmora_crypto::v3::dm::encode_dm_init_record(*first, true);
    auto second = velmora_crypto::v3::dm::DmInitRecord::from_cbor_data(bytes);
    if (!second || !(*second == *first)) std::abort();
    return 0;
}
