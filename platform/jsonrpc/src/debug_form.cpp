/*
 * Renders an optional JSON value in a tagged debug form for log lines and error texts. Long
 * strings, arrays and objects are cut with the excerpt helpers.
 */
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_text/quote.hpp"

namespace velmora_jsonrpc {

std::string debug_form(const std::optional<Value>& member) {
    if (!member) return "None";
    const auto& v = *member;
    std::string inner;
    switch (v.kind()) {
        case Value::Kind::String:
            // The string's content is cut first and then quoted, so the quotes and escapes wrap
            // the already-cut text.
            inner = "String(" + velmora_text::quote(velmora_text::excerpt(*v.string())) + ")";
            break;
        case Value::Kind::Integer:
        case Value::Kind::Float:
            // Both integer and float values print as their compact JSON text under the one tag,
            // Number.
            inner = "Number(" + v.text() + ")";
            break;
        case Value::Kind::Bool:
            inner = std::string("Bool(") + (*v.boolean() ? "true" : "false") + ")";
            break;
        case Value::Kind::Null:
            inner = "Null";
            break;
        case Value::Kind::Array:
            // Arrays and objects go through Value::excerpt, which writes only as much as it keeps.
            inner = "Array(" + v.excerpt() + ")";
            break;
        case Value::Kind::Object:
            inner = "Object(" + v.excerpt() + ")";
            break;
    }
    return "Some(" + inner + ")";
}

}  // namespace velmora_jsonrpc
