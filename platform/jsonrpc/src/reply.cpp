/*
 * Implements Reader and Value on simdjson's DOM parser. Reader::read copies each text into a
 * padded buffer it keeps, parses it and holds the root element. Each Value carries a copied
 * dom::element in opaque bytes and answers lookups, JSON-pointer walks and counts in place.
 * Writing back goes through put_value, an explicit-stack walk into a Sink that keeps bytes up to a
 * limit but counts them all, so text can measure first and excerpt can stop early. A reader made
 * for secrets wipes its padded copy and the parser's string buffer before each read and when its
 * state is destroyed.
 */
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "syntax_locator.hpp"
#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_jsonrpc {
namespace {

namespace dom = simdjson::dom;

// Value stores an element as 16 raw bytes aligned to 8 and moves it with memcpy, which is sound
// only while the element fits that space and is trivially copyable.
static_assert(sizeof(dom::element) <= 16 && alignof(dom::element) <= 8 &&
              std::is_trivially_copyable_v<dom::element>);

// DEPTH_ERROR names our own limit in its message. Allocation and capacity failures both become
// Memory, and every other code is Syntax with simdjson's own message.
Error error_of(simdjson::error_code code) {
    switch (code) {
        case simdjson::DEPTH_ERROR:
            return Error{Error::Kind::TooDeep,
                         "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels"};
        case simdjson::MEMALLOC:
        case simdjson::CAPACITY:
            return Error{Error::Kind::Memory, "JSON text too large to read"};
        default:
            return Error{Error::Kind::Syntax, simdjson::error_message(code)};
    }
}

// Output that keeps at most `limit` bytes and counts the rest.
struct Sink {
    std::string out;
    std::size_t limit;
    std::size_t total = 0;

    // total counts every byte offered, so after a walk it is the full length even when out stopped
    // at limit. A piece that crosses the limit is cut: with limit 5 and out "abc", putting "defg"
    // keeps "de" and moves total from 3 to 7.
    void put(std::string_view s) {
        total += s.size();
        if (out.size() < limit) out.append(s.substr(0, limit - out.size()));
    }
    void put(char c) { put(std::string_view(&c, 1)); }
};

// Escapes the quote, the backslash and every byte below 0x20. All other bytes, UTF-8 sequences
// included, are copied unchanged in runs between escapes.
void put_string(Sink& sink, std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    sink.put('"');
    std::size_t plain = 0;  // start of the run of bytes copied as they are
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the unescaped run that ends just before this byte, then starts the next run
        // after it.
        sink.put(s.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"':
                sink.put("\\\"");
                break;
            case '\\':
                sink.put("\\\\");
                break;
            case '\b':
                sink.put("\\b");
                break;
            case '\f':
                sink.put("\\f");
                break;
            case '\n':
                sink.put("\\n");
                break;
            case '\r':
                sink.put("\\r");
                break;
            case '\t':
                sink.put("\\t");
                break;
            default: {
                const char u[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
                sink.put(std::string_view(u, 6));
            }
        }
    }
    sink.put(s.substr(plain));
    sink.put('"');
}

void put_scalar(Sink& sink, dom::element e) {
    // 32 bytes hold the longest text to_chars writes for an int64, a uint64 or the shortest form
    // of a double.
    char buffer[32];
    switch (e.type()) {
        case dom::element_type::INT64: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, std::int64_t(e)).ptr;
            sink.put(std::string_view(buffer, end - buffer));
            break;
        }
        case dom::element_type::UINT64: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, std::uint64_t(e)).ptr;
            sink.put(std::string_view(buffer, end - buffer));
            break;
        }
        case dom::element_type::DOUBLE: {
            auto end = std::to_chars(buffer, buffer + sizeof buffer, double(e)).ptr;
            // to_chars writes the shortest form, so 2.0 comes out as "2" and gets ".0" appended
            // below.
            std::string_view digits(buffer, end - buffer);
            sink.put(digits);
            // A float stays a float when read back.
            if (digits.find_first_of(".e") == std::string_view::npos) sink.put(".0");
            break;
        }
        case dom::element_type::STRING:
            put_string(sink, std::string_view(e));
            break;
        case dom::element_type::BOOL:
            sink.put(bool(e) ? "true" : "false");
            break;
        default:
            sink.put("null");
            break;
    }
}

// Writes `root` as compact JSON with an explicit stack (its depth is the reader's limit), and
// stops writing, not counting, once the sink is full.
void put_value(Sink& sink, dom::element root) {
    // One frame per open array or object, holding its iterator range and whether a comma is due.
    // Scalars are written at once and get no frame.
    struct Frame {
        bool object;
        bool first = true;
        dom::array::iterator item, item_end;
        dom::object::iterator member, member_end;
    };
    std::vector<Frame> stack;
    auto open = [&](dom::element e) {
        if (e.type() == dom::element_type::ARRAY) {
            dom::array a(e);
            sink.put('[');
            stack.push_back(Frame{false, true, a.begin(), a.end(), {}, {}});
        } else if (e.type() == dom::element_type::OBJECT) {
            dom::object o(e);
            sink.put('{');
            stack.push_back(Frame{true, true, {}, {}, o.begin(), o.end()});
        } else {
            put_scalar(sink, e);
        }
    };
    // Example: [1,{"a":2}] pushes an array frame and writes 1. It then pushes an object frame and
    // writes "a":2, and closes } and then ] as each range runs out.
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        dom::element next;
        if (top.object) {
            if (top.member == top.member_end) {
                sink.put('}');
                stack.pop_back();
                continue;
            }
            // first is cleared only after an entry is started, so commas fall between entries and
            // never before the first.
            if (!top.first) sink.put(',');
            put_string(sink, top.member.key());
            sink.put(':');
            next = top.member.value();
            ++top.member;
        } else {
            if (top.item == top.item_end) {
                sink.put(']');
                stack.pop_back();
                continue;
            }
            if (!top.first) sink.put(',');
            next = *top.item;
            ++top.item;
        }
        top.first = false;
        open(next);  // may grow the stack: `top` is not used after this
    }
}

// Splits the first token off a JSON pointer ("/a~1b/c" gives "a/b" and "/c").
bool next_token(std::string_view& pointer, std::string& token) {
    // A non-empty pointer must start with '/'. The empty pointer never reaches here, because at
    // stops looping when the pointer is empty.
    if (pointer.empty() || pointer.front() != '/') return false;
    pointer.remove_prefix(1);
    // find gives npos when no '/' follows, so min makes the token the rest of the pointer.
    const auto end = std::min(pointer.find('/'), pointer.size());
    token.clear();
    for (std::size_t i = 0; i < end; ++i) {
        if (pointer[i] != '~') {
            token += pointer[i];
            continue;
        }
        // Only ~0 and ~1 are escapes; a trailing ~ or any other ~ sequence fails the whole lookup.
        if (i + 1 >= end || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
        token += pointer[i + 1] == '0' ? '~' : '/';
        ++i;
    }
    // The '/' that ends this token stays at the front of pointer for the next call.
    pointer.remove_prefix(end);
    return true;
}

}  // namespace

// ---- Value ---------------------------------------------------------------------------------

namespace {

// Rebuilds the element from a Value's raw bytes, which the static_assert above keeps within the
// element's size and alignment.
dom::element element_of(const unsigned char* raw) {
    dom::element e;
    std::memcpy(static_cast<void*>(&e), raw, sizeof e);
    return e;
}

}  // namespace

// Both integer storage types map to Integer, and NULL_VALUE along with anything unmatched falls
// through to Null.
Value::Kind Value::kind() const {
    switch (element_of(raw_).type()) {
        case dom::element_type::ARRAY:
            return Kind::Array;
        case dom::element_type::OBJECT:
            return Kind::Object;
        case dom::element_type::INT64:
        case dom::element_type::UINT64:
            return Kind::Integer;
        case dom::element_type::DOUBLE:
            return Kind::Float;
        case dom::element_type::STRING:
            return Kind::String;
        case dom::element_type::BOOL:
            return Kind::Bool;
        case dom::element_type::NULL_VALUE:
            break;
    }
    return Kind::Null;
}

const char* Value::kind_name() const {
    switch (kind()) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "a boolean";
        case Kind::Integer:
            return "an integer";
        case Kind::Float:
            return "a floating-point number";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    return "an unknown value";
}

std::optional<std::string_view> Value::string() const {
    std::string_view out;
    // get returns a nonzero error code when the type does not match, which becomes none.
    if (element_of(raw_).get_string().get(out)) return std::nullopt;
    return out;
}

std::optional<bool> Value::boolean() const {
    bool out = false;
    if (element_of(raw_).get_bool().get(out)) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> Value::unsigned_integer() const {
    const auto e = element_of(raw_);
    // A non-negative number may be held as either INT64 or UINT64, and both are accepted. For
    // example, 5 is accepted either way and -1 gives none.
    if (e.type() == dom::element_type::UINT64) return std::uint64_t(e);
    if (e.type() == dom::element_type::INT64 && std::int64_t(e) >= 0)
        return static_cast<std::uint64_t>(std::int64_t(e));
    return std::nullopt;
}

std::optional<std::int64_t> Value::integer() const {
    const auto e = element_of(raw_);
    if (e.type() == dom::element_type::INT64) return std::int64_t(e);
    // A UINT64 converts only up to INT64_MAX, so 2^63 gives none.
    if (e.type() == dom::element_type::UINT64 &&
        std::uint64_t(e) <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(std::uint64_t(e));
    return std::nullopt;
}

std::optional<double> Value::number() const {
    double out = 0;
    // Used for every number kind, since the header promises any number.
    if (element_of(raw_).get_double().get(out)) return std::nullopt;
    return out;
}

std::optional<Value> Value::member(std::string_view key) const {
    dom::object object;
    if (element_of(raw_).get_object().get(object)) return std::nullopt;
    std::optional<Value> found;
    // A linear scan over all members, so its cost grows with the object's size rather than with
    // where the key sits.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != key) continue;
        const dom::element e = it.value();
        Value v;
        std::memcpy(v.raw_, static_cast<const void*>(&e), sizeof e);
        found = v;  // a repeated key keeps its last value
    }
    return found;
}

std::optional<Value> Value::at(std::string_view pointer) const {
    Value here = *this;
    std::string token;
    while (!pointer.empty()) {
        if (!next_token(pointer, token)) return std::nullopt;
        // An object matches the token as a key, so "0" names a member there; only an array reads
        // it as an index.
        if (here.is_object()) {
            auto next = here.member(token);
            if (!next) return std::nullopt;
            here = *next;
            continue;
        }
        dom::array array;
        if (element_of(here.raw_).get_array().get(array)) return std::nullopt;
        std::size_t index = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
        // The index must be all decimal digits with no leading zero. "0" and "12" pass, while "",
        // "01", "-1" and "1x" give none, as does a value too large for size_t.
        if (ec != std::errc() || end != token.data() + token.size() || token.empty() ||
            (token.size() > 1 && token[0] == '0'))
            return std::nullopt;
        dom::element e;
        // An index past the end fails in array.at and gives none.
        if (array.at(index).get(e)) return std::nullopt;
        // here is overwritten in place, and the next token descends from it.
        std::memcpy(here.raw_, static_cast<const void*>(&e), sizeof e);
    }
    return here;
}

std::size_t Value::size() const {
    // The reader keeps counts in 24 bits and answers 2^24 - 1 for any larger one: that one is
    // counted by a walk.
    constexpr std::size_t saturated = 0xFFFFFF;
    const auto e = element_of(raw_);
    std::size_t count = 0;
    if (e.type() == dom::element_type::ARRAY) {
        const dom::array array(e);
        // Below the saturated value the stored count is exact and is returned at once; for
        // example, 3 entries give 3 with no walk.
        if (array.size() < saturated) return array.size();
        for ([[maybe_unused]] dom::element item : array)
            ++count;
    } else if (e.type() == dom::element_type::OBJECT) {
        const dom::object object(e);
        if (object.size() < saturated) return object.size();
        for (auto it = object.begin(); it != object.end(); ++it)
            ++count;
    }
    return count;
}

bool Value::each(const std::function<bool(Value)>& visit) const {
    dom::array array;
    // A non-array visits nothing and counts as a walk that ran to its end, so it returns true.
    if (element_of(raw_).get_array().get(array)) return true;
    for (dom::element e : array) {
        Value v;
        std::memcpy(v.raw_, static_cast<const void*>(&e), sizeof e);
        if (!visit(v)) return false;
    }
    return true;
}

bool Value::each_member(const std::function<bool(std::string_view, Value)>& visit) const {
    dom::object object;
    if (element_of(raw_).get_object().get(object)) return true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const dom::element e = it.value();
        Value v;
        std::memcpy(v.raw_, static_cast<const void*>(&e), sizeof e);
        if (!visit(it.key(), v)) return false;
    }
    return true;
}

std::string Value::text() const {
    // Measured first, so that a large value is written once into a buffer of its size.
    Sink measure{{}, 0};
    put_value(measure, element_of(raw_));
    // The second pass has its limit equal to the full length, so nothing is cut, and reserve makes
    // it one allocation.
    Sink sink{{}, measure.total};
    sink.out.reserve(measure.total);
    put_value(sink, element_of(raw_));
    return std::move(sink.out);
}

std::string Value::excerpt(std::size_t limit) const {
    // Three bytes past the limit tell whether the cut falls inside a character.
    Sink sink{{}, limit + 3};
    put_value(sink, element_of(raw_));
    // The whole value fitted, so out holds all total bytes and nothing was cut.
    if (sink.total <= limit) return std::move(sink.out);
    std::size_t cut = limit;
    // Backs the cut off UTF-8 continuation bytes (10xxxxxx) so that it lands on a character start.
    // For limit 4 over "ab€" (61 62 e2 82 ac, total 5), the cut moves from 4 to 2.
    while (cut > 0 && (static_cast<unsigned char>(sink.out[cut]) & 0xc0) == 0x80)
        --cut;
    sink.out.resize(cut);
    // Appends a marker and the full length taken from total, such as " (5 bytes)" in the example
    // above.
    return sink.out + "\xe2\x80\xa6 (" + std::to_string(sink.total) + " bytes)";
}

// ---- Reader --------------------------------------------------------------------------------

struct Reader::State {
    dom::parser parser;
    dom::element root;
    // Set only after a parse succeeds and cleared first in read, so root answers none after any
    // failed read.
    bool ready = false;
    // Set once by the ForSecrets constructor; it turns on wiping in read and in the destructor.
    bool secrets = false;
    // The text with the reader's padding after it, kept between texts so that a stream of large
    // notifications does not map and unmap fresh pages for each one.
    std::unique_ptr<char[]> padded;
    // The byte count allocated for padded, or 0 while there is no buffer.
    std::size_t padded_capacity = 0;

    ~State();
};

namespace {

// Overwrites what the last text left in the reader's buffers: the padded copy, and the string
// buffer where the reader unescapes strings (sized as the reader sizes it for its capacity).
void wipe_buffers(dom::parser& parser, char* padded, std::size_t padded_capacity) {
    if (padded != nullptr) velmora_secret::wipe(padded, padded_capacity);
    auto& strings = parser.doc.string_buf;
    // A parser that has never allocated has capacity 0, so its string buffer is not touched.
    if (strings && parser.doc.capacity() > 0) {
        const std::size_t size =
            SIMDJSON_ROUNDUP_N(5 * parser.doc.capacity() / 3 + simdjson::SIMDJSON_PADDING, 64);
        velmora_secret::wipe(strings.get(), size);
    }
}

}  // namespace

Reader::State::~State() {
    // Runs before the members are destroyed, so parser and padded are still alive to be wiped.
    if (secrets) wipe_buffers(parser, padded.get(), padded_capacity);
}

Reader::Reader() : state_(std::make_unique<State>()) {}
// Delegates first so that the state exists before the flag is set on it.
Reader::Reader(ForSecrets) : Reader() {
    state_->secrets = true;
}
Reader::~Reader() = default;
// A move transfers state_ and leaves the source without a state, so the source may only be
// destroyed or assigned to afterwards.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

std::expected<void, Error> Reader::read(std::string_view text) {
    // Cleared before anything else, so every early return below leaves the reader with nothing to
    // answer.
    state_->ready = false;
    auto& parser = state_->parser;
    // Wipes the previous text's copies before anything is reallocated or overwritten.
    if (state_->secrets) wipe_buffers(parser, state_->padded.get(), state_->padded_capacity);
    // The depth limit is set before the first text. The reader counts one level more than we
    // do (the document itself).
    constexpr std::size_t reader_depth = kMaxDepth + 1;
    // Allocates on the first read, when capacity is 0, and again only if the depth limit differs.
    if (parser.max_depth() != reader_depth || parser.capacity() == 0) {
        // The first allocation is at least 4096 bytes: a first text of 100 bytes gets 4096, and a
        // first text of one MB gets its own size.
        if (auto code = parser.allocate(std::max<std::size_t>(text.size(), 4096), reader_depth))
            return std::unexpected(error_of(code));
    }
    // The text is copied into our padded buffer: callers pass plain strings.
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (state_->padded_capacity < needed) {
        // Grows by at least half again. For example, a capacity of 1000 that now needs 1200
        // becomes 1500, so a rising series of texts reallocates rarely.
        const std::size_t capacity = std::max(needed, state_->padded_capacity * 3 / 2);
        if (state_->secrets && state_->padded)
            velmora_secret::wipe(state_->padded.get(), state_->padded_capacity);
        state_->padded.reset();  // the old buffer goes before the new one comes
        state_->padded_capacity = 0;
        // The nothrow new turns an allocation failure into a Memory error instead of an exception.
        // Because capacity was zeroed first, a failure leaves a consistent empty buffer.
        state_->padded.reset(new (std::nothrow) char[capacity]);
        if (!state_->padded)
            return std::unexpected(Error{Error::Kind::Memory, "JSON text too large to read"});
        state_->padded_capacity = capacity;
    }
    // An empty view may have no data at all.
    if (!text.empty()) std::memcpy(state_->padded.get(), text.data(), text.size());
    // Zeroes the padding after the text, since the buffer may still hold an older, longer text
    // there.
    std::memset(state_->padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    // false tells parse not to copy the text again, because padded already carries the padding it
    // needs.
    if (auto code = parser.parse(state_->padded.get(), text.size(), false).get(state_->root))
        return std::unexpected(error_of(code));
    state_->ready = true;
    return {};
}

std::expected<void, Error> Reader::read_located(std::string_view text) {
    // Editors may start a file with a byte-order mark; JSON has no use for it.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto read_text = read(text);
    // Success and Memory errors pass through unchanged; only a refused text is worth locating.
    if (read_text || read_text.error().kind == Error::Kind::Memory) return read_text;
    // The reader's own message says what, not where; the scan says where, and quotes nothing.
    if (auto fault = locate_syntax_fault(text)) {
        // The scan also decides between TooDeep and Syntax. When it finds no fault, the reader's
        // original error is returned as it was.
        read_text.error().kind = fault->too_deep ? Error::Kind::TooDeep : Error::Kind::Syntax;
        read_text.error().detail = "parse error at line " + std::to_string(fault->line) +
                                   ", column " + std::to_string(fault->column) + ": " + fault->what;
    }
    return read_text;
}

std::optional<Value> Reader::root() const {
    if (!state_->ready) return std::nullopt;
    Value v;
    // The root element is copied out, and its bytes point into the parser, so they stay valid only
    // until the next read.
    std::memcpy(v.raw_, static_cast<const void*>(&state_->root), sizeof state_->root);
    return v;
}

std::optional<Value> Reader::at(std::string_view pointer) const {
    auto top = root();
    if (!top) return std::nullopt;
    return top->at(pointer);
}

bool Reader::has(std::string_view pointer) const {
    return at(pointer).has_value();
}

std::optional<std::string_view> Reader::string_at(std::string_view pointer) const {
    auto v = at(pointer);
    if (!v) return std::nullopt;
    // A present value of another kind also gives none, so a caller cannot tell it from a missing
    // one without has.
    return v->string();
}

std::optional<std::vector<std::optional<std::string_view>>> Reader::strings_at(
    std::string_view pointer) const {
    auto v = at(pointer);
    // A missing value and a non-array both give none, while an array gives one entry per item,
    // none for each non-string.
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::optional<std::string_view>> out;
    // size() is exact for every array because it walks past the saturated count, so reserve
    // matches the entries pushed.
    out.reserve(v->size());
    v->each([&](Value item) {
        out.push_back(item.string());
        return true;
    });
    return out;
}

}  // namespace velmora_jsonrpc
