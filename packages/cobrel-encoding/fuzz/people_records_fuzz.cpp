// libFuzzer target: the People-chain value decoders over arbitrary node bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora_encoding/identity.hpp"

// Feeds the same bytes to each decoder and discards the results, so only crashes and sanitizer
// findings count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace id = velmora_encoding::identity;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)id::decode_consumer_info(bytes);
    (void)id::decode_username_owner(bytes);
    (void)id::decode_username_info_owner(bytes);
    // Reading starts at offset 0, and the label fuzz is passed as given.
    std::size_t pos = 0;
    (void)id::decode_bounded_vec_utf8(bytes, pos, "fuzz");
    return 0;
}
