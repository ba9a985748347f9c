#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace velmora_jsonrpc {
namespace {

using nlohmann::json;
namespace dom = simdjson::dom;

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

// A parsed element as a tree. The reader refused anything deeper than kMaxDepth, so the
// recursion is bounded.
json to_tree(dom::element e) {
    switch (e.type()) {
        case dom::element_type::ARRAY: {
            json out = json::array();
            for (dom::element item : dom::array(e))
                out.push_back(to_tree(item));
            return out;
        }
        case dom::element_type::OBJECT: {
            json out = json::object();
            // A repeated key keeps its last value.
            for (dom::key_value_pair kv : dom::object(e))
                out[std::string(kv.key)] = to_tree(kv.value);
            return out;
        }
        case dom::element_type::INT64:
            return json(std::int64_t(e));
        case dom::element_type::UINT64:
            return json(std::uint64_t(e));
        case dom::element_type::DOUBLE:
            return json(double(e));
        case dom::element_type::STRING:
            return json(std::string(std::string_view(e)));
        case dom::element_type::BOOL:
            return json(bool(e));
        case dom::element_type::NULL_VALUE:
            break;
    }
    return json();
}

}  // namespace

struct Reader::State {
    dom::parser parser;
    dom::element root;
    bool ready = false;
    // The text with the reader's padding after it, kept between texts so that a stream of large
    // notifications does not map and unmap fresh pages for each one.
    std::unique_ptr<char[]> padded;
    std::size_t padded_capacity = 0;
};

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

std::expected<void, Error> Reader::read(std::string_view text) {
    state_->ready = false;
    auto& parser = state_->parser;
    // The depth limit is set before the first text. The reader counts one level more than we
    // do (the document itself).
    constexpr std::size_t reader_depth = kMaxDepth + 1;
    if (parser.max_depth() != reader_depth || parser.capacity() == 0) {
        if (auto code = parser.allocate(std::max<std::size_t>(text.size(), 4096), reader_depth))
            return std::unexpected(error_of(code));
    }
    // The text is copied into our padded buffer: callers pass plain strings.
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (state_->padded_capacity < needed) {
        const std::size_t capacity = std::max(needed, state_->padded_capacity * 3 / 2);
        state_->padded.reset(new (std::nothrow) char[capacity]);
        state_->padded_capacity = state_->padded ? capacity : 0;
        if (!state_->padded)
            return std::unexpected(Error{Error::Kind::Memory, "JSON text too large to read"});
    }
    std::memcpy(state_->padded.get(), text.data(), text.size());
    std::memset(state_->padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    if (auto code = parser.parse(state_->padded.get(), text.size(), false).get(state_->root))
        return std::unexpected(error_of(code));
    state_->ready = true;
    return {};
}

bool Reader::has(std::string_view pointer) const {
    if (!state_->ready) return false;
    return !state_->root.at_pointer(pointer).error();
}

std::optional<std::string_view> Reader::string_at(std::string_view pointer) const {
    if (!state_->ready) return std::nullopt;
    std::string_view out;
    if (state_->root.at_pointer(pointer).get_string().get(out)) return std::nullopt;
    return out;
}

std::optional<std::vector<std::optional<std::string_view>>> Reader::strings_at(
    std::string_view pointer) const {
    if (!state_->ready) return std::nullopt;
    dom::array list;
    if (state_->root.at_pointer(pointer).get_array().get(list)) return std::nullopt;
    std::vector<std::optional<std::string_view>> out;
    out.reserve(list.size());
    for (dom::element item : list) {
        std::string_view s;
        if (item.get_string().get(s))
            out.emplace_back();
        else
            out.emplace_back(s);
    }
    return out;
}

std::optional<json> Reader::value_at(std::string_view pointer) const {
    if (!state_->ready) return std::nullopt;
    dom::element e;
    if (state_->root.at_pointer(pointer).get(e)) return std::nullopt;
    try {
        return to_tree(e);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a tree too large for memory: as good as absent to a caller
    }
}

std::expected<json, Error> parse(std::string_view text) {
    try {
        Reader reader;
        if (auto ok = reader.read(text); !ok) return std::unexpected(std::move(ok.error()));
        if (auto value = reader.value_at("")) return std::move(*value);
    } catch (const std::bad_alloc&) {
    }
    return std::unexpected(Error{Error::Kind::Memory, "JSON text too large to read"});
}

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora_jsonrpc
