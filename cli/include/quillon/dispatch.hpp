#pragma once
// Command entry: one command per invocation, chosen by its exact name.
// Thread: the table is constant; `run` is the process's one entry. Secrets: none here.
#include <span>
#include <string>
#include <string_view>

#include "quillon/error.hpp"

namespace quillon {

// A command handler receives the arguments after the command name.
using Handler = Result<> (*)(std::span<const std::string> args);

struct Command {
    std::string_view name;
    Handler handler;  // null while the command is not built yet
};

// Returns: the 22 commands, in the order the usage line lists them.
std::span<const Command> command_table();
// Returns: the exact-name entry (case-sensitive, no prefixes), or null.
const Command* find_command(std::string_view name);
// Returns: "usage: marlden <name|name|...>".
std::string usage_message();

// `argv` as the process received it (program path first). Returns the command's outcome
// unchanged. Errors: a missing or unknown command fails with the usage message; "argument {i}
// of {command} is not valid UTF-8"; "command not built yet: {name}".
Result<> main(std::span<const std::string> argv);

// The process entry: runs `main` (an escaped exception becomes "internal error: {what}") and
// writes the error block to standard error on failure. Returns: the exit status, 0 or 1.
int run(int argc, char** argv);

}  // namespace quillon
