#pragma once
// Deterministic CBOR for small signed records: unsigned and negative integers, byte and text
// strings, arrays, maps, and the simple values false, true and null.
//
// The encoder always writes the canonical form: shortest integers and lengths, definite lengths,
// map entries in ascending order of their encoded keys, text in Unicode normalization form C
// (NFC). The decoder takes untrusted input and accepts only that form: it refuses non-shortest
// heads, indefinite lengths, unsorted or repeated map keys, invalid UTF-8, text not in NFC, tags,
// floats and other simple values, trailing bytes, and nesting past a limit. It recurses at most
// `max_depth` levels. It checks the whole input before it builds anything: refused input
// allocates nothing but the message, and accepted input only what its elements fill (each array
// and map once, at the count the input has proved), never for a count it merely claims.
// Thread: pure functions over plain values. Secrets: values are ordinary vectors and strings;
// a caller encoding a secret wipes the value and the bytes itself.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora_dcbor {

// The decoder's and the readers' messages; records put them into their own errors as they are.
namespace msg {
inline constexpr std::string_view kEarlyEnd = "early end of CBOR data";
// Returns: "the decoded CBOR had {} extra bytes at the end".
std::string extra_bytes(std::size_t count);
inline constexpr std::string_view kNonCanonical =
    "a CBOR numeric value was encoded in non-canonical form";
inline constexpr std::string_view kKeyOrder =
    "the decoded CBOR map has keys that are not in canonical order";
inline constexpr std::string_view kDuplicateKey = "the decoded CBOR map has a duplicate key";
inline constexpr std::string_view kMissingKey = "missing CBOR map key";
inline constexpr std::string_view kWrongType = "the decoded CBOR value was not the expected type";
inline constexpr std::string_view kOutOfRange =
    "the CBOR numeric value could not be represented in the specified numeric type";
inline constexpr std::string_view kIndefinite = "indefinite-length CBOR items are not allowed";
inline constexpr std::string_view kInvalidUtf8 = "a CBOR text string is not valid UTF-8";
inline constexpr std::string_view kNotNfc =
    "a CBOR string was not encoded in Unicode Canonical Normalization Form C";
inline constexpr std::string_view kUnsupported =
    "the CBOR data holds a tag, a float or a simple value that is not allowed";
inline constexpr std::string_view kTooDeep = "the CBOR data is nested too deeply";
}  // namespace msg

struct Value;
struct Entry;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Map = std::vector<Entry>;

// A negative integer: its value is -1 - n.
struct Negative {
    std::uint64_t n = 0;
    bool operator==(const Negative&) const = default;
};

enum class Simple : std::uint8_t { False = 20, True = 21, Null = 22 };

struct Value {
    std::variant<std::uint64_t, Negative, Bytes, std::string, Array, Map, Simple> data;

    static Value uint(std::uint64_t v) { return Value{v}; }
    static Value negative(std::uint64_t n) { return Value{Negative{n}}; }
    static Value bytes(std::span<const std::uint8_t> b) { return Value{Bytes(b.begin(), b.end())}; }
    static Value bytes(Bytes&& b) { return Value{std::move(b)}; }
    static Value text(std::string t) { return Value{std::move(t)}; }
    static Value array(Array a) { return Value{std::move(a)}; }
    static Value map(Map m) { return Value{std::move(m)}; }
    static Value boolean(bool b) { return Value{b ? Simple::True : Simple::False}; }
    static Value null() { return Value{Simple::Null}; }

    bool operator==(const Value&) const;
};

struct Entry {
    Value key;
    Value value;
    bool operator==(const Entry&) const = default;
};

inline bool Value::operator==(const Value& other) const {
    return data == other.data;
}

// A map entry with an unsigned-integer key, the only kind the records use.
inline Entry entry(std::uint64_t key, Value value) {
    return Entry{Value::uint(key), std::move(value)};
}

// Canonical encoding; map entries are written sorted by their encoded keys whatever their order
// in `value` (equal keys keep their given order). Text is written in its NFC form, so a value
// holding other forms comes back from `decode` composed; ill-formed UTF-8 is written as given,
// and `decode` refuses it. Returns: the bytes (encode_into appends them to `out`).
Bytes encode(const Value& value);
void encode_into(Bytes& out, const Value& value);

struct DecodeOptions {
    // At most this many arrays and maps inside one another.
    std::size_t max_depth = 32;
};

// Returns: the one canonical item that fills `input` exactly. Errors: the first fault's message,
// one of msg above.
std::expected<Value, std::string> decode(std::span<const std::uint8_t> input,
                                         DecodeOptions options = {});

// Returns: <0, 0 or >0 in bytewise order with a prefix first: the order of encoded map keys. (GCC
// 12 warns wrongly on the standard library's comparison of byte vectors.)
int compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// ---- readers for records -----------------------------------------------------------------

// Returns: the value under an unsigned-integer key, or nullptr.
const Value* find(const Map& map, std::uint64_t key);

// Returns: the value read as that kind. Pointers, spans and views point into the value read,
// and live as long as it does. Errors: msg::kMissingKey for an absent key, msg::kWrongType for
// a value of another kind; the integer readers msg::kOutOfRange for a number that does not fit.
std::expected<const Map*, std::string> as_map(const Value& value);
std::expected<const Array*, std::string> as_array(const Value& value);
std::expected<std::span<const std::uint8_t>, std::string> as_bytes(const Value& value);
std::expected<std::string_view, std::string> as_text(const Value& value);
std::expected<std::uint64_t, std::string> as_u64(const Value& value);
std::expected<std::uint32_t, std::string> as_u32(const Value& value);
std::expected<std::uint8_t, std::string> as_u8(const Value& value);
std::expected<bool, std::string> as_bool(const Value& value);

std::expected<const Value*, std::string> get(const Map& map, std::uint64_t key);
std::expected<const Map*, std::string> get_map(const Map& map, std::uint64_t key);
std::expected<const Array*, std::string> get_array(const Map& map, std::uint64_t key);
std::expected<std::span<const std::uint8_t>, std::string> get_bytes(const Map& map,
                                                                    std::uint64_t key);
std::expected<std::string_view, std::string> get_text(const Map& map, std::uint64_t key);
std::expected<std::uint64_t, std::string> get_u64(const Map& map, std::uint64_t key);
std::expected<std::uint32_t, std::string> get_u32(const Map& map, std::uint64_t key);

}  // namespace velmora_dcbor
