#include "velmora_text/utf8.hpp"

namespace velmora_text {
namespace {

// Bounds of the second byte after the lead byte c, and the sequence length (0: not a lead byte).
struct Lead {
    std::size_t length;
    unsigned char lo, hi;
};

Lead lead(unsigned char c) noexcept {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
    if (c >= 0xe0 && c <= 0xef)
        return {3, static_cast<unsigned char>(c == 0xe0 ? 0xa0 : 0x80),
                static_cast<unsigned char>(c == 0xed ? 0x9f : 0xbf)};
    if (c >= 0xf0 && c <= 0xf4)
        return {4, static_cast<unsigned char>(c == 0xf0 ? 0x90 : 0x80),
                static_cast<unsigned char>(c == 0xf4 ? 0x8f : 0xbf)};
    return {0, 0, 0};
}

// Number of bytes at text[i] that begin a well-formed sequence: its full length when complete,
// else the length of the valid prefix (at least 1).
std::size_t valid_prefix(std::string_view text, std::size_t i, std::size_t& full) noexcept {
    const auto c = static_cast<unsigned char>(text[i]);
    const Lead l = lead(c);
    full = l.length;
    if (l.length <= 1) return 1;
    std::size_t k = 1;
    while (k < l.length && i + k < text.size()) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char min = k == 1 ? l.lo : 0x80, max = k == 1 ? l.hi : 0xbf;
        if (b < min || b > max) break;
        ++k;
    }
    return k;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept {
    std::size_t full = 0;
    const std::size_t k = valid_prefix(text, i, full);
    return full != 0 && k == full ? full : 0;
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t full = 0;
        const std::size_t k = valid_prefix(bytes, i, full);
        if (full != 0 && k == full) {
            out.append(bytes.substr(i, k));
        } else {
            out += "\xef\xbf\xbd";
        }
        i += k;
    }
    return out;
}

}  // namespace velmora_text
