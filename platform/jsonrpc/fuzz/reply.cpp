// A node's JSON-RPC reply or notification text, through both readers: the tree (whose compact
// form must read back to the same value) and the in-place reader's questions.
#include <cstdint>
#include <string_view>

#include "velmora_jsonrpc/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rpc = velmora_jsonrpc;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto value = rpc::parse(text)) {
        const auto again = rpc::parse(rpc::compact(*value));
        if (!again || *again != *value) __builtin_trap();
    }
    static rpc::Reader reader;
    if (reader.read(text)) {
        (void)reader.has("/params/result");
        (void)reader.string_at("/result");
        (void)reader.strings_at("/params/result/data/statements");
        (void)reader.value_at("/error");
    }
    return 0;
}
