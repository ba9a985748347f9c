// libFuzzer target: the reader over arbitrary node text, through its lookups, its walks and the
// text it writes back (whole, cut, and in debug form), and the same text read as a local file,
// whose refusal is placed by a scan of its own. Seeds: a statement notification, a JSON-RPC error
// reply, nested arrays past the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora_jsonrpc/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velmora_jsonrpc::Reader reader;
    const bool read = reader.read(text).has_value();
    // What the reader takes from a node it takes from a file too.
    velmora_jsonrpc::Reader file_reader{velmora_jsonrpc::Reader::ForSecrets{}};
    if (!file_reader.read_located(text) && read) __builtin_trap();
    if (!read) return 0;
    auto root = *reader.root();
    (void)root.text();
    (void)root.excerpt(32);
    (void)reader.string_at("/method");
    (void)reader.strings_at("/params/result/data/statements");
    if (auto result = reader.at("/params/result")) (void)result->excerpt();
    (void)velmora_jsonrpc::debug_form(root.member("result"));
    root.each_member([](std::string_view, velmora_jsonrpc::Value v) {
        (void)v.unsigned_integer();
        (void)v.member("error");
        return v.size() < 8;
    });
    return 0;
}
