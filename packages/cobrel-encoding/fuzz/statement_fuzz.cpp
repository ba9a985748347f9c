// Statements as a node sends them, decoded in both dialects.
#include <cstdint>
#include <span>

#include "velmora_encoding/statement_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ss = velmora_encoding::statement_store;
    const std::span<const std::uint8_t> bytes(data, size);
    for (const bool priority : {true, false}) {
        auto decoded = ss::decode_statement_with_dialect(bytes, priority);
        // Fields of a decoded statement are at most as large as the input that held them.
        if (decoded && decoded->data.size() > size) __builtin_trap();
    }
    return 0;
}
