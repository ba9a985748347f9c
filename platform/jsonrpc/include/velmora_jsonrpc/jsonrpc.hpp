#pragma once
// JSON-RPC 2.0 as the kit speaks it to nodes: the request envelope, and the one reader of every
// JSON text from outside (node replies, statement data, local files). Such a text is hostile: it
// is read iteratively with a nesting limit and its values are looked up where the reader keeps
// them, so neither a deep nor a large text makes a walk recurse or a tree many times its size.
//
// Errors: only reading fails (Error, below); lookups answer none for a missing or mistyped value.
// Thread: request builders are pure; a Reader and the Values it hands out belong to one thread.
// Secrets: only a Reader made ForSecrets wipes its copies; the texts and views it returns are the
// caller's to wipe.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora_jsonrpc {

// Arrays and objects nest at most this deep in a reply; the top-level value is level 1 (an empty
// array or object may sit one level deeper: it holds nothing to walk).
inline constexpr std::size_t kMaxDepth = 64;

// How many bytes of a node's text an error message quotes (the full length follows).
inline constexpr std::size_t kQuoteBytes = 256;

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
// without "params" when none are given). Returns: that compact text.
std::string request(std::uint64_t id, std::string_view method, const nlohmann::json& params);
std::string request(std::uint64_t id, std::string_view method);
class Value;
// The same with params a Reader read (written back compact, members in their order).
std::string request(std::uint64_t id, std::string_view method, const Value& params);

// ---- replies -------------------------------------------------------------------------------

// One value of a text a Reader holds, looked up in place (no tree is built). Valid until that
// reader reads its next text or dies. Copying is cheap.
class Value {
  public:
    enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
    // Returns: the value's kind.
    Kind kind() const;
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    // Returns: "null", "a boolean", "an integer", "a floating-point number", "a string", "an
    // array", "an object": the value's kind as type errors name it.
    const char* kind_name() const;

    // Returns: the value when it is of that kind (none otherwise). `unsigned_integer` takes a
    // non-negative integer, `integer` one that fits int64.
    std::optional<std::string_view> string() const;
    std::optional<bool> boolean() const;
    std::optional<std::uint64_t> unsigned_integer() const;
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const;  // any number

    // Returns: the member `key` of an object (a repeated key: its last value); none for another
    // kind.
    std::optional<Value> member(std::string_view key) const;
    // Returns: the value at a JSON pointer below this one ("/params/result", "/list/0"; "" is
    // this one), or none.
    std::optional<Value> at(std::string_view pointer) const;
    // Returns: the count of entries of an array, members of an object; 0 for another kind.
    std::size_t size() const;
    // Visits the entries of an array (members of an object) in text order until `visit` returns
    // false; visits nothing for another kind. Returns false when a visit returned false.
    bool each(const std::function<bool(Value)>& visit) const;
    bool each_member(const std::function<bool(std::string_view, Value)>& visit) const;

    // Returns: the compact JSON text of the value (members in text order).
    std::string text() const;
    // Returns: the same, cut as velmora_text::excerpt cuts: at most `limit` bytes of it, then the
    // full length. Walks the value without holding more than `limit` bytes of output.
    std::string excerpt(std::size_t limit = kQuoteBytes) const;

  private:
    friend class Reader;
    Value() = default;
    // The reader's element (two words), kept opaque so that callers need not see the reader.
    alignas(8) unsigned char raw_[16]{};
};

// Returns: the debug form of a member that may be absent, for log lines and error texts: None, or
// Some(String("..")), Some(Number(1)), Some(Bool(true)), Some(Null), Some(Array(..)),
// Some(Object(..)), a long string, array or object cut as velmora_text::excerpt cuts.
// Errors: none. Thread: as the value's reader.
std::string debug_form(const std::optional<Value>& member);

// Reads one text after another and answers questions about the last one without building a
// tree: the values and views it hands out point into its own buffers and stay valid until the
// next read. Its memory is a small multiple of the largest text it read (the text, a padded
// copy, the reader's index and strings), kept between texts. One reader per thread.
class Reader {
  public:
    Reader();
    // A reader for texts that hold secrets (a mnemonic): its copies of a text (the padded copy
    // and the unescaped strings) are wiped before each read and when it dies.
    struct ForSecrets {};
    explicit Reader(ForSecrets);
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;

    // Errors: Syntax (not JSON, or not UTF-8), TooDeep (deeper than kMaxDepth), Memory; nothing
    // to read after an error.
    std::expected<void, Error> read(std::string_view text);
    // The same for a text a person may have to fix (a local file): a leading UTF-8 byte-order
    // mark is passed over, and a text that is not JSON is described by where it fails, "parse
    // error at line L, column C: <what>", quoting nothing of the text (it may hold a secret).
    std::expected<void, Error> read_located(std::string_view text);

    // Returns: the whole text's value (none before a successful read).
    std::optional<Value> root() const;
    // Returns: the value at a JSON pointer ("/params/result"; "" is the whole text), or none;
    // whether there is one; the string there, or none for another kind.
    std::optional<Value> at(std::string_view pointer) const;
    bool has(std::string_view pointer) const;
    std::optional<std::string_view> string_at(std::string_view pointer) const;
    // Returns: the entries of the array at `pointer`, each the string's text or none for another
    // kind of value; none when there is no array there.
    std::optional<std::vector<std::optional<std::string_view>>> strings_at(
        std::string_view pointer) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora_jsonrpc
