#pragma once
// Command entry: one command per invocation, chosen by its exact name.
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

// The 22 commands, in the order the usage line lists them.
std::span<const Command> command_table();
// The exact-name entry (case-sensitive, no prefixes), or null.
const Command* find_command(std::string_view name);
// "usage: marlden <name|name|...>".
std::string usage_message();

// `argv` as the process received it (program path first). Returns the command's outcome
// unchanged; a missing or unknown command fails with the usage message.
Result<> main(std::span<const std::string> argv);

// The process entry: runs `main`, writes the error block on failure, returns the exit status.
int run(int argc, char** argv);

}  // namespace quillon
