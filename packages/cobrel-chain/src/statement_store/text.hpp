/*
 * Formats text by plain substitution: to_text turns each argument into a string, and fmt copies
 * the pattern, replacing each "{}" with the next argument in turn.
 */
#pragma once
// fmt("a {} b {}", x, y): each "{}" in turn replaced by the next argument's text.
#include <concepts>
#include <string>
#include <string_view>

namespace velmora_chain::detail {

inline std::string to_text(std::string_view s) {
    return std::string(s);
}
inline std::string to_text(const std::string& s) {
    return s;
}
inline std::string to_text(const char* s) {
    return s;
}
template <std::integral T>
std::string to_text(T v) {
    return std::to_string(v);
}

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
    // The leading empty string keeps the array valid with no arguments, so next starts at 1;
    // surplus "{}" stay literal, e.g. fmt("{} and {}", 1) gives "1 and {}".
    const std::string texts[] = {std::string(), to_text(args)...};
    std::string out;
    std::size_t next = 1;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next < std::size(texts)) {
            out += texts[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace velmora_chain::detail
