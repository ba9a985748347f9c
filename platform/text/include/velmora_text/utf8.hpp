#pragma once
// UTF-8 checks over raw bytes: well-formed means no overlong forms, no surrogates, nothing past
// U+10FFFF and no cut-off sequence.
// Thread: pure functions. Secrets: none kept (text passes through as given).
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora_text {

// Returns: the length (1-4) of the well-formed sequence starting at text[i], or 0 when there
// is none.
// Requires i < text.size().
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) noexcept;

// Returns: whether the whole text is well-formed.
bool is_valid_utf8(std::string_view text) noexcept;

// Returns: the text with each maximal ill-formed part replaced by one U+FFFD, as lossy decoders
// do.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace velmora_text
