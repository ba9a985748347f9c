/*
 * Encodes and strictly decodes the canonical subset of CBOR, and gives typed readers over the
 * decoded tree. Encoding goes through a variant visitor that writes each head with `put_head` and
 * recurses through `encode_into`; a map's keys are encoded first, sorted by those bytes and then
 * written. `decode` runs `Decoder` twice over the same bytes: a check pass that validates
 * everything and builds nothing, then a build pass that constructs the `Value`. Between the two,
 * the check pass's end position must equal the input size. The readers find an entry by a linear
 * scan and convert with `std::get_if`, reporting faults with the `msg` strings.
 */
#include "velmora_dcbor/dcbor.hpp"

#include "nfc.hpp"
#include "velmora_text/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace velmora_dcbor {

namespace msg {
std::string extra_bytes(std::size_t count) {
    return "the decoded CBOR had " + std::to_string(count) + " extra bytes at the end";
}
}  // namespace msg

namespace {

// Major types as they sit in the top three bits of an item's first byte.
enum Major : std::uint8_t {
    kUnsigned = 0,
    kNegative = 1,
    kBytes = 2,
    kText = 3,
    kArray = 4,
    kMap = 5,
    kTag = 6,
    kSimple = 7,
};

// The low five bits hold `arg` itself below 24; otherwise 24, 25, 26 or 27 announce 1, 2, 4 or 8
// bytes. The narrowest width that holds `arg` is chosen, which is the shortest form the decoder's
// floor check demands. Example: major 0 with 500 is over 0xff but within 0xffff, so it gives 0x19
// 0x01 0xf4.
void put_head(Bytes& out, std::uint8_t major, std::uint64_t arg) {
    const auto m = static_cast<std::uint8_t>(major << 5);
    if (arg < 24) {
        out.push_back(static_cast<std::uint8_t>(m | arg));
        return;
    }
    int width;
    if (arg <= 0xff) {
        out.push_back(m | 24);
        width = 1;
    } else if (arg <= 0xffff) {
        out.push_back(m | 25);
        width = 2;
    } else if (arg <= 0xffffffffULL) {
        out.push_back(m | 26);
        width = 4;
    } else {
        out.push_back(m | 27);
        width = 8;
    }
    // Big-endian: the most significant byte goes first.
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(arg >> (8 * i)));
}

// One overload per alternative of `Value::data`; each appends its item's bytes to `out`.
struct Visitor {
    Bytes& out;
    void operator()(std::uint64_t v) const { put_head(out, kUnsigned, v); }
    void operator()(const Negative& v) const { put_head(out, kNegative, v.n); }
    void operator()(const Bytes& v) const {
        put_head(out, kBytes, v.size());
        out.insert(out.end(), v.begin(), v.end());
    }
    void operator()(const std::string& v) const {
        // Text is written in NFC whatever its form in memory: the decoder accepts nothing else.
        const auto normal = detail::to_nfc(v);
        // `to_nfc` gives nothing for ASCII, text already in NFC and ill-formed UTF-8, so those are
        // written unchanged. The head carries the length of the text actually written: "e" plus a
        // combining acute is 3 bytes in memory but is written as 0x62 0xc3 0xa9.
        const std::string_view text = normal ? std::string_view(*normal) : std::string_view(v);
        put_head(out, kText, text.size());
        out.insert(out.end(), text.begin(), text.end());
    }
    void operator()(const Array& v) const {
        put_head(out, kArray, v.size());
        for (const auto& item : v)
            encode_into(out, item);
    }
    void operator()(const Map& v) const {
        // Encode each key once, then order the entries by those bytes.
        std::vector<std::pair<Bytes, const Entry*>> keyed;
        keyed.reserve(v.size());
        for (const auto& e : v)
            keyed.emplace_back(encode(e.key), &e);
        // A stable sort keeps entries with equal encoded keys in their given order.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return compare_bytes(a.first, b.first) < 0;
        });
        put_head(out, kMap, v.size());
        for (const auto& [key, e] : keyed) {
            out.insert(out.end(), key.begin(), key.end());
            encode_into(out, e->value);
        }
    }
    // Major 7 is 0xe0, and the enum values are the simple numbers, so false, true and null become
    // f4, f5 and f6.
    void operator()(Simple v) const {
        out.push_back(static_cast<std::uint8_t>(0xe0 | static_cast<std::uint8_t>(v)));
    }
};

// One pass over the input. A checking pass builds nothing and allocates nothing but a message; the
// building pass runs only over input that a checking pass accepted, so every count it reserves is
// one the input has proved by holding that many elements. A claimed count is otherwise only a
// claim: reserving it at each open level would let a document ask for its size times the element
// size times the depth.
class Decoder {
  public:
    enum class Pass { Check, Build };

    // `in_` only views the input, which must outlive the decoder.
    Decoder(std::span<const std::uint8_t> input, DecodeOptions options, Pass pass)
        : in_(input), options_(options), build_(pass == Pass::Build) {}

    // Reads one item at `pos_` and leaves `pos_` just past it; `depth` counts the arrays and maps
    // around the item. In the check pass a success returns an empty `Value` (the uint 0), since
    // only errors and the position matter there.
    std::expected<Value, std::string> item(std::size_t depth) {
        if (pos_ >= in_.size()) return fail(msg::kEarlyEnd);
        const std::uint8_t initial = in_[pos_++];
        const std::uint8_t major = initial >> 5;
        const std::uint8_t info = initial & 0x1f;
        // These checks come before `argument`, so the payload of a float or other simple value is
        // never read; only info values 20 to 22 pass.
        if (major == kSimple) {
            if (info == 20 || info == 21 || info == 22) return Value{static_cast<Simple>(info)};
            return fail(msg::kUnsupported);
        }
        if (major == kTag) return fail(msg::kUnsupported);
        // Info 31 is an indefinite length (or a break), which the canonical form forbids.
        if (info == 31) return fail(msg::kIndefinite);
        auto arg = argument(info);
        if (!arg) return std::unexpected(std::move(arg.error()));
        switch (major) {
            case kUnsigned:
                return Value{*arg};
            case kNegative:
                return Value{Negative{*arg}};
            case kBytes:
            case kText: {
                // The claim is compared with the bytes left rather than added to `pos_`, so a
                // 64-bit claim cannot overflow. Example: 5b with 2^32 and only 3 bytes after the
                // head gives kEarlyEnd.
                if (*arg > in_.size() - pos_) return fail(msg::kEarlyEnd);
                // The cast cannot truncate, because `*arg` is at most the remaining size.
                const auto body = in_.subspan(pos_, static_cast<std::size_t>(*arg));
                pos_ += body.size();
                if (major == kBytes)
                    return build_ ? Value{Bytes(body.begin(), body.end())} : Value{};
                const std::string_view text(reinterpret_cast<const char*>(body.data()),
                                            body.size());
                // UTF-8 and NFC are checked only in the check pass, because the build pass reads
                // only accepted input. Validity comes first because `is_nfc` expects well-formed
                // UTF-8.
                if (!build_) {
                    if (!velmora_text::is_valid_utf8(text)) return fail(msg::kInvalidUtf8);
                    if (!detail::is_nfc(text)) return fail(msg::kNotNfc);
                    return Value{};
                }
                return Value{std::string(text)};
            }
            case kArray:
                return array(*arg, depth);
            default:
                return map(*arg, depth);
        }
    }

    // `decode` compares this with the input size to find trailing bytes.
    std::size_t position() const { return pos_; }

  private:
    static std::unexpected<std::string> fail(std::string_view text) {
        return std::unexpected(std::string(text));
    }

    // Below 24 the info is the value itself; 24 to 27 give 1 << (info - 24) bytes, that is 1, 2, 4
    // or 8. Info 31 never reaches here, because `item` refused it first.
    std::expected<std::uint64_t, std::string> argument(std::uint8_t info) {
        if (info < 24) return info;
        if (info > 27) return fail(msg::kUnsupported);  // reserved 28..30
        const std::size_t width = std::size_t{1} << (info - 24);
        if (width > in_.size() - pos_) return fail(msg::kEarlyEnd);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | in_[pos_ + i];
        pos_ += width;
        // Shortest form: each width only for values that need it.
        const std::uint64_t floor = width == 1 ? 24 : (std::uint64_t{1} << (4 * width));
        if (v < floor) return fail(msg::kNonCanonical);
        return v;
    }

    std::expected<Value, std::string> array(std::uint64_t count, std::size_t depth) {
        // The top item is at depth 0, so with the default 32 containers at depths 0 to 31 are read
        // and the 33rd is refused before it recurses.
        if (depth >= options_.max_depth) return fail(msg::kTooDeep);
        // Every element takes at least one byte: a larger count cannot be honest.
        if (count > in_.size() - pos_) return fail(msg::kEarlyEnd);
        Array items;
        // Reserved only when building, after the check pass has proved that `count` elements
        // exist.
        if (build_) items.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            auto v = item(depth + 1);
            // An error `expected` is returned as it is, so the first fault's message reaches
            // `decode`.
            if (!v) return v;
            if (build_) items.push_back(std::move(*v));
        }
        return build_ ? Value{std::move(items)} : Value{};
    }

    std::expected<Value, std::string> map(std::uint64_t count, std::size_t depth) {
        if (depth >= options_.max_depth) return fail(msg::kTooDeep);
        // Each entry takes at least two bytes, a key and a value. Example: bb with 2^32 entries
        // and no bytes left gives kEarlyEnd.
        if (count > (in_.size() - pos_) / 2) return fail(msg::kEarlyEnd);
        Map entries;
        if (build_) entries.reserve(static_cast<std::size_t>(count));
        // Keys are compared by their raw input bytes, with no copy; `argument` already forced
        // shortest heads, so these bytes match the encoder's order.
        std::span<const std::uint8_t> previous_key;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t key_start = pos_;
            auto key = item(depth + 1);
            if (!key) return key;
            const auto key_bytes = in_.subspan(key_start, pos_ - key_start);
            if (i > 0) {
                // Equal bytes mean a repeated key, and a positive result means descending order.
                // Example: a2 01 00 00 00 has key 01 and then 00, so kKeyOrder.
                const int order = compare_bytes(previous_key, key_bytes);
                if (order == 0) return fail(msg::kDuplicateKey);
                if (order > 0) return fail(msg::kKeyOrder);
            }
            previous_key = key_bytes;
            auto value = item(depth + 1);
            if (!value) return value;
            if (build_) entries.push_back(Entry{std::move(*key), std::move(*value)});
        }
        return build_ ? Value{std::move(entries)} : Value{};
    }

    std::span<const std::uint8_t> in_;
    DecodeOptions options_;
    bool build_;
    // Index of the next unread byte; it only moves forward.
    std::size_t pos_ = 0;
};

std::unexpected<std::string> wrong_type() {
    return std::unexpected(std::string(msg::kWrongType));
}

}  // namespace

// `memcmp` runs over the common prefix, and a tie goes to the shorter span first. The guard skips
// `memcmp` when a span is empty, since its `data()` may be null.
int compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n != 0) {
        if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void encode_into(Bytes& out, const Value& value) {
    std::visit(Visitor{out}, value.data);
}

Bytes encode(const Value& value) {
    Bytes out;
    encode_into(out, value);
    return out;
}

// The build pass runs over the same bytes that the check pass accepted in full, so every count it
// reserves holds that many elements.
std::expected<Value, std::string> decode(std::span<const std::uint8_t> input,
                                         DecodeOptions options) {
    Decoder check(input, options, Decoder::Pass::Check);
    if (auto checked = check.item(0); !checked) return checked;
    if (check.position() != input.size())
        return std::unexpected(msg::extra_bytes(input.size() - check.position()));
    Decoder build(input, options, Decoder::Pass::Build);
    return build.item(0);
}

// Linear scan that returns the first entry whose key is that unsigned integer; keys of other kinds
// are skipped.
const Value* find(const Map& map, std::uint64_t key) {
    for (const auto& e : map) {
        const auto* k = std::get_if<std::uint64_t>(&e.key.data);
        if (k && *k == key) return &e.value;
    }
    return nullptr;
}

std::expected<const Map*, std::string> as_map(const Value& value) {
    if (const auto* m = std::get_if<Map>(&value.data)) return m;
    return wrong_type();
}
std::expected<const Array*, std::string> as_array(const Value& value) {
    if (const auto* a = std::get_if<Array>(&value.data)) return a;
    return wrong_type();
}
std::expected<std::span<const std::uint8_t>, std::string> as_bytes(const Value& value) {
    if (const auto* b = std::get_if<Bytes>(&value.data)) return std::span<const std::uint8_t>(*b);
    return wrong_type();
}
std::expected<std::string_view, std::string> as_text(const Value& value) {
    if (const auto* t = std::get_if<std::string>(&value.data)) return std::string_view(*t);
    return wrong_type();
}
std::expected<std::uint64_t, std::string> as_u64(const Value& value) {
    if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return *u;
    return wrong_type();
}
// Built on `as_u64`, so a negative number gives kWrongType, not kOutOfRange.
std::expected<std::uint32_t, std::string> as_u32(const Value& value) {
    auto v = as_u64(value);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(std::string(msg::kOutOfRange));
    return static_cast<std::uint32_t>(*v);
}
std::expected<std::uint8_t, std::string> as_u8(const Value& value) {
    auto v = as_u64(value);
    if (!v) return std::unexpected(std::move(v.error()));
    if (*v > 0xff) return std::unexpected(std::string(msg::kOutOfRange));
    return static_cast<std::uint8_t>(*v);
}
// Null is neither true nor false, so it gives kWrongType.
std::expected<bool, std::string> as_bool(const Value& value) {
    if (const auto* s = std::get_if<Simple>(&value.data)) {
        if (*s == Simple::True) return true;
        if (*s == Simple::False) return false;
    }
    return wrong_type();
}

std::expected<const Value*, std::string> get(const Map& map, std::uint64_t key) {
    if (const auto* v = find(map, key)) return v;
    return std::unexpected(std::string(msg::kMissingKey));
}

namespace {
// The return type is the reader's own `expected`, so a missing-key error converts into whatever
// the reader returns.
template <typename F>
auto get_with(const Map& map, std::uint64_t key, F&& read)
    -> decltype(read(std::declval<const Value&>())) {
    auto v = get(map, key);
    if (!v) return std::unexpected(std::move(v.error()));
    return read(**v);
}
}  // namespace

std::expected<const Map*, std::string> get_map(const Map& map, std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_map(v); });
}
std::expected<const Array*, std::string> get_array(const Map& map, std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_array(v); });
}
std::expected<std::span<const std::uint8_t>, std::string> get_bytes(const Map& map,
                                                                    std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_bytes(v); });
}
std::expected<std::string_view, std::string> get_text(const Map& map, std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_text(v); });
}
std::expected<std::uint64_t, std::string> get_u64(const Map& map, std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_u64(v); });
}
std::expected<std::uint32_t, std::string> get_u32(const Map& map, std::uint64_t key) {
    return get_with(map, key, [](const Value& v) { return as_u32(v); });
}

}  // namespace velmora_dcbor
