// Compact u32 lengths as statements carry them: a value that decodes encodes to a form that
// decodes to the same value, and no more bytes are consumed than given.
#include <cstdint>
#include <span>

#include "velmora_encoding/statement_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ss = velmora_encoding::statement_store;
    const auto decoded = ss::decode_compact_u32(std::span<const std::uint8_t>(data, size));
    if (!decoded) return 0;
    if (decoded->consumed > size) __builtin_trap();
    const auto again = ss::decode_compact_u32(ss::encode_compact_u32(decoded->value));
    if (!again || again->value != decoded->value) __builtin_trap();
    return 0;
}
