/*
 * Writes text to standard output and standard error, with control characters escaped for line
 * output and JSON pretty-printed with a two-space indent. err_line and out_line pass text through
 * escape_control and add a newline. print_stderr and print_stdout write the text unchanged. Every
 * standard-output write reports failure as "write standard output". Standard-error writes drop any
 * failure.
 */
#include "quillon/output.hpp"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "velmora_io/io.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

Result<> write_stdout(std::string_view text) {
    if (auto written = velmora_io::write_all(STDOUT_FILENO, text); !written)
        return fail("write standard output", system_message(written.error()));
    return {};
}

}  // namespace

// Walks the text one UTF-8 sequence at a time. A length of 0 marks an ill-formed byte: it is shown
// as \x and two hex digits, and the scan moves on by one byte, so 0xFF becomes "\xff".
std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto n = velmora_text::utf8_sequence_length(text, i);
        auto b0 = static_cast<unsigned char>(text[i]);
        if (n == 0) {
            append_escape(out, "\\x%02x", b0);
            i += 1;
            continue;
        }
        if (n == 1) {
            switch (b0) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    // The remaining C0 controls and DEL become hex escapes, for example ESC (0x1B)
                    // becomes "\x1b". Every other ASCII byte is copied as it is.
                    if (b0 < 0x20 || b0 == 0x7F) {
                        append_escape(out, "\\x%02x", b0);
                    } else {
                        out += static_cast<char>(b0);
                    }
            }
        } else {
            auto b1 = static_cast<unsigned char>(text[i + 1]);
            if (n == 2 && b0 == 0xC2 && b1 < 0xA0) {
                append_escape(out, "\\u{%04x}", b1);  // C1 control, U+0080..U+009F
            } else if (n == 3 && b0 == 0xE2 && b1 == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // E2 80 A8 and E2 80 A9 both pass the 0xFE mask. The third byte minus 0x80 gives
                // 0x28 or 0x29, and OR-ing with 0x2000 gives 0x2028 or 0x2029.
                append_escape(
                    out, "\\u{%04x}",
                    0x2000u | (static_cast<unsigned char>(text[i + 2]) - 0x80u));  // U+2028, U+2029
            } else {
                out.append(text.substr(i, n));
            }
        }
        i += n;
    }
    return out;
}

void err_line(std::string_view line) {
    std::string text = escape_control(line);
    text += '\n';
    // Nowhere to report a failure of standard error itself.
    (void)velmora_io::write_all(STDERR_FILENO, text);
}

Result<> out_line(std::string_view line) {
    std::string text = escape_control(line);
    text += '\n';
    return write_stdout(text);
}

void print_stderr(std::string_view text) {
    (void)velmora_io::write_all(STDERR_FILENO, text);
}

Result<> print_stdout(std::string_view text) {
    return write_stdout(text);
}

std::string pretty_json(const nlohmann::json& value) {
    // Replacing ill-formed UTF-8 keeps the writer from throwing on text it cannot encode.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<> print_json(const nlohmann::json& value) {
    std::string text = pretty_json(value);
    text += '\n';
    return write_stdout(text);
}

}  // namespace quillon
