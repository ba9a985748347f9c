#pragma once
// Where a node's statement notification carries its statements (their hex is read with
// velmora_text::hex_decode_into).
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_chain::statement_store {

// The places looked at, in order; the first that holds an array is the statement list.
inline constexpr std::array<std::string_view, 3> kStatementPointers = {
    "/params/result/data/statements", "/params/result/newStatements/statements",
    "/params/result/statements"};

// Returns: the entries of the statement list of the text the reader read last (each the
// string's text, or none for another kind of value); none when it has no list. The views point
// into the reader's buffers: valid until its next read.
// Thread: the reader's (one reader per thread). Secrets: none (statements are public).
std::optional<std::vector<std::optional<std::string_view>>> statement_entries(
    const velmora_jsonrpc::Reader& reader);

}  // namespace velmora_chain::statement_store
