// Secret URIs as a user or a file gives them: "<phrase or 0x seed>[//hard...][///password]".
#include <cstdint>
#include <string_view>

#include "velmora_sr25519/sr25519.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velmora_sr25519::keypair_from_suri(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
