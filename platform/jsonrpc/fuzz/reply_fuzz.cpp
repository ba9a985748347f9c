// libFuzzer target: the reply reader over arbitrary node text, as a tree and through the reader's
// views. Seeds: a statement notification, a JSON-RPC error reply, nested arrays past the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora_jsonrpc/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = velmora_jsonrpc::parse(text)) (void)velmora_jsonrpc::compact(*value);
    velmora_jsonrpc::Reader reader;
    if (reader.read(text)) {
        (void)reader.string_at("/method");
        (void)reader.strings_at("/params/result/data/statements");
        (void)reader.value_at("/params/result");
    }
    return 0;
}
