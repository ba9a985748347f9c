#include "quillon/error.hpp"

#include <cstdio>
#include <cstring>

#include "quillon/output.hpp"
#include "velmora_io/io.hpp"

namespace quillon {

Error::Error(std::string message, Error cause) : message_(std::move(message)) {
    causes_.reserve(cause.causes_.size() + 1);
    causes_.push_back(std::move(cause.message_));
    for (auto& c : cause.causes_)
        causes_.push_back(std::move(c));
}

Error::Error(std::string message, std::string cause)
    : message_(std::move(message)), causes_{std::move(cause)} {}

std::string system_message(int errno_value) {
    return velmora_io::errno_text(errno_value);
}

std::string system_message(std::error_code code) {
    return code.message();
}

namespace {

// Appends `text`, escaped, breaking it at line feeds: continuation lines start with `indent`.
void append_text(std::string& out, std::string_view text, std::string_view indent) {
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        out +=
            escape_control(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        out += '\n';
        out += indent;
        start = end + 1;
    }
}

}  // namespace

std::string render_error(const Error& error) {
    std::string out = "Error: ";
    // Continuation lines of the message itself are indented as well: under "Error: " a line
    // break must not open a line of its own.
    append_text(out, error.message(), "       ");
    out += '\n';
    const auto& causes = error.causes();
    if (causes.empty()) return out;
    out += "\nCaused by:\n";
    if (causes.size() == 1) {
        out += "    ";
        append_text(out, causes.front(), "    ");
        out += '\n';
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%5zu: ", i);
        out += number;
        append_text(out, causes[i], "       ");
        out += '\n';
    }
    return out;
}

}  // namespace quillon
