#pragma once
// The one way the libraries stop the process.
// Thread: safe from any thread. Secrets: none may appear in the text.
namespace velmora_secret {

// Writes "<who>: <what>" (only <what> when who is empty) and a newline to standard error, then
// aborts. For failures no caller could handle: a primitive failing on valid input, a library
// that would not start, a caller passing sizes its contract forbids. Going on would sign, derive
// or hash with garbage. Thread: safe from any thread. Secrets: none may appear in `what`.
[[noreturn]] void fatal(const char* who, const char* what) noexcept;

}  // namespace velmora_secret
