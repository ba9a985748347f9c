#pragma once
// Where a JSON text first breaks the grammar the reader accepts, told for a person who has to fix
// a local file. Nothing of the text is quoted or copied: such a file can hold a mnemonic.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_jsonrpc {

struct SyntaxFault {
    // Where: the first line is 1, and so is the first column. Columns count characters; the end
    // of a line is the column after its last one.
    std::size_t line = 1;
    std::size_t column = 1;
    // What, such as "expected ':' after the member name": never a piece of the text.
    std::string what;
    // Nested deeper than kMaxDepth.
    bool too_deep = false;
};

// Scans `text` once, left to right, without recursion and without allocating (but the fault's
// description). Returns: the first fault, or none when the text is well-formed as far as the scan
// can tell (the reader may still refuse it for a limit of its own).
std::optional<SyntaxFault> locate_syntax_fault(std::string_view text);

}  // namespace velmora_jsonrpc
