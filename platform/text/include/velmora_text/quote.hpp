#pragma once
// Text as a debug print shows it: in double quotes, with quote, backslash and control characters
// escaped (\" \\ \n \r \t \0, others as \u{1b}); other bytes are copied as they are.
#include <string>
#include <string_view>

namespace velmora_text {

std::string quote(std::string_view text);

}  // namespace velmora_text
