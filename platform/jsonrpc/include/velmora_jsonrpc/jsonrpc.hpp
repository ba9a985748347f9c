#pragma once
// JSON-RPC 2.0 as the kit speaks it to nodes: the request envelope, and the one reader of every
// reply and notification a node sends. A node's text is hostile: it is read iteratively with a
// nesting limit, so no later walk over the value (printing it included) recurses without bound.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora_jsonrpc {

// Arrays and objects nest at most this deep in a reply; the top-level value is level 1 (an empty
// array or object may sit one level deeper: it holds nothing to walk).
inline constexpr std::size_t kMaxDepth = 64;

struct Error {
    enum class Kind {
        Syntax,   // not a JSON text (or not UTF-8)
        TooDeep,  // nested deeper than kMaxDepth
        Memory,   // the reader could not allocate for the text
    };
    Kind kind;
    std::string detail;  // the reader's own message
    const std::string& message() const { return detail; }
};

// ---- requests ------------------------------------------------------------------------------

// {"id":<id>,"jsonrpc":"2.0","method":<method>,"params":<params>} (members in this order;
// without "params" when none are given).
std::string request(std::uint64_t id, std::string_view method, const nlohmann::json& params);
std::string request(std::uint64_t id, std::string_view method);

// ---- replies -------------------------------------------------------------------------------

// The text as a value. Deeper than kMaxDepth, not JSON, or not UTF-8: an error.
std::expected<nlohmann::json, Error> parse(std::string_view text);

// A value as compact JSON text; invalid UTF-8 in strings is replaced. Meant for values of
// parse(), whose depth is bounded.
std::string compact(const nlohmann::json& value);

// Reads one text after another and answers questions about the last one without building a
// tree: the views it hands out point into its own buffer and stay valid until the next read.
// One reader per thread; it keeps its buffers between texts.
class Reader {
  public:
    Reader();
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;

    std::expected<void, Error> read(std::string_view text);

    // The value at a JSON pointer ("/params/result"; "" is the whole text).
    bool has(std::string_view pointer) const;
    std::optional<std::string_view> string_at(std::string_view pointer) const;
    // The entries of the array at `pointer`, each the string's text or none for another kind
    // of value; none when there is no array there.
    std::optional<std::vector<std::optional<std::string_view>>> strings_at(
        std::string_view pointer) const;
    // The value at `pointer` as a tree (none when absent).
    std::optional<nlohmann::json> value_at(std::string_view pointer) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora_jsonrpc
