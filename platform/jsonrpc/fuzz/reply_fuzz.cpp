// libFuzzer target: the reader over arbitrary node text, through its lookups, its walks and the
// text it writes back (whole, cut, and in debug form), and the same text read as a local file,
// whose refusal is placed by a scan of its own that must agree with the reader. Seeds: a statement
// notification, a JSON-RPC error reply, nested arrays past the limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "syntax_locator.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velmora_jsonrpc::Reader reader;
    const auto read = reader.read(text);
    // The scan that places a local file's fault agrees with the reader: a fault in every text
    // the reader refuses (but for want of memory), none in a text it takes; and a file the reader
    // refuses is placed.
    const bool memory = !read && read.error().kind == velmora_jsonrpc::Error::Kind::Memory;
    if (!memory && read.has_value() == velmora_jsonrpc::locate_syntax_fault(text).has_value())
        __builtin_trap();
    velmora_jsonrpc::Reader file_reader{velmora_jsonrpc::Reader::ForSecrets{}};
    if (auto located = file_reader.read_located(text);
        !located && located.error().kind != velmora_jsonrpc::Error::Kind::Memory &&
        !located.error().message().starts_with("parse error at line "))
        __builtin_trap();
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
