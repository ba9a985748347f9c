/*
 * Reads environment settings, treating values that are not UTF-8 as unset, and splits comma lists
 * into trimmed, non-empty pieces.
 */
#include "velmora_text/setting.hpp"

#include <cstdlib>

#include "velmora_text/utf8.hpp"

namespace velmora_text {

std::optional<std::string_view> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string_view(value);
}

std::vector<std::string> comma_list(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    std::vector<std::string> out;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        const auto b = piece.find_first_not_of(kBlank);
        // An empty or all-blank piece, as in ",," or " ,", is dropped.
        if (b != std::string_view::npos)
            out.emplace_back(piece.substr(b, piece.find_last_not_of(kBlank) - b + 1));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace velmora_text
