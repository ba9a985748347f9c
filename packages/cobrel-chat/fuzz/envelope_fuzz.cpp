// libFuzzer target: the first-generation envelope decoder never crashes; a decoded envelope
// re-encodes and decodes again to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmora_crypto/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora_crypto::envelope::ChatEnvelope;
    auto envelope = ChatEnvelope::decode(std::span<const std::uint8_t>(data, size));
    if (!envelope) return 0;
    auto again = envelope->encode();
    if (again) {
        auto twice = ChatEnvelope::decode(*again);
        if (!twice || twice->encode() != again) std::abort();
    }
    return 0;
}
