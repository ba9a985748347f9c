// sr25519 verification of hostile keys and signatures: 32 bytes of public key, 64 of signature,
// the rest is the message.
#include <cstdint>
#include <span>

#include "velmora_sr25519/sr25519.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 96) return 0;
    (void)velmora_sr25519::verify(std::span<const std::uint8_t, 32>(data, 32),
                                  std::span<const std::uint8_t>(data + 96, size - 96),
                                  std::span<const std::uint8_t, 64>(data + 32, 64));
    return 0;
}
