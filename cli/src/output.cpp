#include "quillon/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quillon {
namespace {

// Length of the well-formed UTF-8 sequence at `text[i]`, or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) -> int {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
    };
    auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
    int b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
        int lo = b0 == 0xE0 ? 0xA0 : 0x80;
        int hi = b0 == 0xED ? 0x9F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
        int lo = b0 == 0xF0 ? 0x90 : 0x80;
        int hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void append_escape(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

// Writes all of `text` to `fd` in as few writes as the system allows (one for a line).
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

Result<> write_stdout(std::string_view text) {
    if (write_all(STDOUT_FILENO, text)) return {};
    return fail("write standard output", system_message(errno));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto n = utf8_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto n = utf8_length(text, i);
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
    write_all(STDERR_FILENO, text);  // nowhere to report a failure of standard error itself
}

Result<> out_line(std::string_view line) {
    std::string text = escape_control(line);
    text += '\n';
    return write_stdout(text);
}

void print_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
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
