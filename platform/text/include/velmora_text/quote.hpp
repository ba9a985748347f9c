#pragma once
// Text as a debug print shows it: in double quotes, with quote, backslash and control characters
// escaped (\" \\ \n \r \t \0, others as \u{1b}); other bytes are copied as they are.
// Thread: pure functions. Secrets: none may be passed: the text is copied into the result.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora_text {

// Returns: the quoted text.
std::string quote(std::string_view text);

// How much of a hostile text an error message carries.
inline constexpr std::size_t kExcerptBytes = 256;

// Returns: `text` as an error message carries it: whole when it has at most `limit` bytes,
// otherwise its first `limit` bytes (cut back to the start of a UTF-8 sequence) followed by "… (N
// bytes)" with the full length, so a node's megabytes never reach a log line.
std::string excerpt(std::string_view text, std::size_t limit = kExcerptBytes);

}  // namespace velmora_text
