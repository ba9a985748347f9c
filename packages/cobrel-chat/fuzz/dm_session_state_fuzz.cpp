// libFuzzer target: any input is refused with a message or decodes to a record whose own
// encoding decodes again to the same record (unknown keys are dropped on the way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/v3/storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto first = velmora_crypto::v3::storage::decode_dm_session_state(input);
    if (!first) {
        if (first.error().message().empty()) std::abort();
        return 0;
    }
    const auto bytes = velmora_crypto::v3::storage::encode_dm_session_state(*first);
    auto second = velmora_crypto::v3::storage::decode_dm_session_state(bytes);
    if (!second || !(*second == *first)) std::abort();
    return 0;
}
