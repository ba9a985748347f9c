#pragma once
// A crash must not write the process's memory (mnemonics, session keys) to a core file.
// Thread: changes process-wide limits; call it on the main thread at start. Secrets: none.
#include <expected>
#include <string>

namespace velmora_secret {

// Sets the core file size limit to zero (soft and hard, so no child raises it again) and marks
// the process not dumpable, which also stops a core handed to a pipe and other users' tracing.
// Call once at start, before any secret is in memory. Errors: the step and the system's text.
std::expected<void, std::string> forbid_core_dumps();

}  // namespace velmora_secret
