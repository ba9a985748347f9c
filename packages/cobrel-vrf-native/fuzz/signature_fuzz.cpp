// Bandersnatch signatures from outside: 32 bytes of member key, 96 of signature, then the
// message.
#include <algorithm>
#include <cstdint>
#include <span>

#include "velmora_vrf_native/native_vrf_provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 128) return 0;
    velmora_vrf::MemberKey member{};
    velmora_vrf::Signature signature{};
    std::copy_n(data, 32, member.begin());
    std::copy_n(data + 32, 96, signature.begin());
    (void)velmora_vrf_native::verify_signature(
        member, std::span<const std::uint8_t>(data + 128, size - 128), signature);
    return 0;
}
