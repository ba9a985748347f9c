/*
 * Tries each of kStatementPointers in order; the first that yields a string list wins, and none
 * gives nullopt.
 */
#include "velmora_chain/statement_store/notification.hpp"

namespace velmora_chain::statement_store {

std::optional<std::vector<std::optional<std::string_view>>> statement_entries(
    const velmora_jsonrpc::Reader& reader) {
    for (auto pointer : kStatementPointers) {
        if (auto list = reader.strings_at(pointer)) return list;
    }
    return std::nullopt;
}

}  // namespace velmora_chain::statement_store
