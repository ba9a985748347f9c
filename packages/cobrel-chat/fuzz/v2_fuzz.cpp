// libFuzzer target: every second-generation decoder (chat message, chat request, encrypted
// request, transport record under a fixed key) refuses or decodes without crashing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora_crypto/v2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace v2 = velmora_crypto::v2;
    const std::span<const std::uint8_t> input(data, size);
    static const std::array<std::uint8_t, 32> kKey{};
    (void)v2::decode_message(input);
    (void)v2::decode_chat_request(input);
    (void)v2::decode_encrypted_chat_request(input);
    (void)v2::decode_transport(input, kKey);
    return 0;
}
