// libFuzzer target: a stored broadcast sender-key state. Either refused with a message, or it
// decodes (skipped keys unlimited here) and its encoding is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/v3/broadcast_storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = velmora_crypto::v3::storage;
    auto state = s::decode_broadcast_sender_key_state(std::span<const std::uint8_t>(data, size));
    if (!state) {
        if (state.error().message().empty()) std::abort();
        return 0;
    }
    const auto bytes = s::encode_broadcast_sender_key_state(*state);
    auto again = s::decode_broadcast_sender_key_state(bytes);
    if (!again || s::encode_broadcast_sender_key_state(*again) != bytes) std::abort();
    return 0;
}
