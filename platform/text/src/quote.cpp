/*
 * Makes text fit to show in messages. quote wraps it in double quotes and escapes it byte by byte;
 * excerpt shortens long text and appends its full length. Neither checks UTF-8: bytes from 0x80 up
 * are copied unchanged.
 */
#include "velmora_text/quote.hpp"

namespace velmora_text {

std::string quote(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kDigits[c >> 4];
                    out += kDigits[c & 15];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // Because text.size() > limit, text[limit] is in range and is the first byte dropped. For
    // "ab\xc3\xa9cd" with limit 3, text[3] is a continuation byte, so cut falls to 2.
    std::size_t cut = limit;
    // Never end inside a multi-byte sequence: back off over continuation bytes to its lead.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\xe2\x80\xa6 (" + std::to_string(text.size()) +
           " bytes)";
}

}  // namespace velmora_text
