#pragma once
// fmt("a {} b {}", x, y): each "{}" in turn replaced by the next argument's text (strings as they
// are, integers in decimal). A "{}" without an argument left stays as it is. GCC 12's library has
// no std::format.
// Returns: the filled-in text; never fails. Thread: pure. Secrets: none may be passed.
#include <concepts>
#include <string>
#include <string_view>

namespace velmora_text {

namespace detail {
inline std::string to_text(std::string_view s) {
    return std::string(s);
}
inline std::string to_text(const std::string& s) {
    return s;
}
inline std::string to_text(const char* s) {
    return s;
}
inline std::string to_text(char c) {
    return std::string(1, c);
}
inline std::string to_text(bool b) {
    return b ? "true" : "false";
}
template <std::integral T>
std::string to_text(T v) {
    return std::to_string(v);
}
}  // namespace detail

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
    const std::string texts[] = {std::string(), detail::to_text(args)...};
    std::string out;
    out.reserve(pattern.size());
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

}  // namespace velmora_text
