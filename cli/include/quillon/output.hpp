#pragma once
// The output contract: standard output carries only results; progress lines and KEY=value
// markers go to standard error, one line per write.
// Errors: a write to standard output that fails is "write standard output" over the system's
// text; a failed write to standard error has nowhere to be reported and is dropped.
// Thread: a line is handed to the kernel in one buffer (a short write is retried with the rest),
// so lines from several threads do not interleave while the stream takes each whole. Secrets:
// none may be passed here; the functions print what they are given.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "quillon/error.hpp"

namespace quillon {

// Escapes every character that could end or break a line (CR, LF, the other C0 controls, DEL,
// the C1 controls, U+2028, U+2029) and every byte that is not UTF-8, so a value printed into a
// line can never start another line. Backslash escapes: \n \r \t, \xNN, \u{NNNN}. Other text
// passes unchanged. Returns: the escaped text.
std::string escape_control(std::string_view text);

// One line on standard error (progress lines, markers), escaped, newline added, one write.
void err_line(std::string_view line);
// One result line on standard output, escaped the same way.
[[nodiscard]] Result<> out_line(std::string_view line);

// Text written to standard error as given (the error block, already escaped).
void print_stderr(std::string_view text);

// Text written to standard output as given (a result document or a raw value).
[[nodiscard]] Result<> print_stdout(std::string_view text);

// Returns: the document with two-space indentation, one member or element per line, ": " after
// keys, object members in ascending byte order of their keys, ill-formed UTF-8 replaced by
// U+FFFD; no trailing newline.
std::string pretty_json(const nlohmann::json& value);
// The pretty document and one newline on standard output.
[[nodiscard]] Result<> print_json(const nlohmann::json& value);

}  // namespace quillon
