// The authenticity proof check of a pushed statement, in both dialects.
#include <cstdint>
#include <span>

#include "velmora_chain/statement_store/proof.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const bool priority : {true, false})
        (void)velmora_chain::statement_store::verify_statement_proof(bytes, priority);
    return 0;
}
