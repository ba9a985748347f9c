#pragma once
// Settings read from the process environment, and the comma-separated lists some of them hold.
// Secrets: a setting may hold one (a faucet secret URI): env_text hands out a view of the
// environment's own copy, which the caller copies into a wiping buffer if it must.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_text {

// The value of the environment variable `name` when it is set and valid UTF-8.
// Returns: a view into the process environment (valid until the variable is changed); none when
// it is unset or not UTF-8. Thread: reads the environment, so not against a concurrent setenv.
std::optional<std::string_view> env_text(const char* name);

// The non-empty pieces of a comma-separated list, each with its surrounding blanks (space, tab,
// CR, LF, FF, VT) trimmed. Returns: the pieces in order; empty when none is left. Thread: any.
std::vector<std::string> comma_list(std::string_view text);

}  // namespace velmora_text
