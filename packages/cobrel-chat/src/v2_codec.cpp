/*
 * Encodes and decodes version-2 chat message bytes in SCALE style: Compact<u32> length prefixes
 * for byte arrays, strings and vectors, little-endian u64 values, and one-byte option and variant
 * tags. Writers append to a Bytes the caller owns. Cursor walks a span in order, moving pos_
 * forward on each successful read and returning an error that names the field instead of reading
 * past the end. decode_message reads the head (id, timestamp, version, content index),
 * read_content parses the variant for that index, and finish() rejects any trailing bytes.
 */
#include <limits>
#include <utility>

#include "velmora_crypto/v2.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_crypto::v2 {
namespace {

namespace ss = velmora_encoding::statement_store;
using velmora_text::fmt;

// Every decode error in this file is ChatError::invalid_encoding carrying a formatted message.
std::unexpected<ChatError> bad(std::string text) {
    return std::unexpected(ChatError::invalid_encoding(std::move(text)));
}

// Rejects lengths above UINT32_MAX before writing anything, so on failure `out` is left untouched
// by this call.
std::expected<void, ChatError> put_compact_length(Bytes& out, std::size_t n, const char* what) {
    if (n > std::numeric_limits<std::uint32_t>::max())
        return bad(fmt("{} is too large for SCALE Compact<u32>", what));
    const auto compact = ss::encode_compact_u32(static_cast<std::uint32_t>(n));
    out.insert(out.end(), compact.begin(), compact.end());
    return {};
}

using velmora_scale::put_u64;

// Where the first malformed sequence starts.
std::size_t first_bad_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = velmora_text::utf8_sequence_length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return i;
}

// Head layout: length-prefixed message id, u64 timestamp, version byte 0, then the content index
// byte. This is the order decode_message reads them in, so each encode_* writer only appends the
// fields that read_content expects for its index.
std::expected<Bytes, ChatError> message_head(std::string_view message_id, std::uint64_t timestamp,
                                             std::uint8_t content_index) {
    Bytes out;
    if (auto r = encode_string(out, message_id); !r) return std::unexpected(std::move(r.error()));
    put_u64(out, timestamp);
    out.push_back(0);  // version
    out.push_back(content_index);
    return out;
}

}  // namespace

// ---- writers -------------------------------------------------------------------------------

std::expected<void, ChatError> encode_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
    // On a length error nothing is appended. On success the compact prefix is followed by the raw
    // bytes.
    if (auto r = put_compact_length(out, bytes.size(), "byte array"); !r) return r;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, ChatError> encode_string(Bytes& out, std::string_view text) {
    if (auto r = put_compact_length(out, text.size(), "string"); !r) return r;
    out.insert(out.end(), text.begin(), text.end());
    return {};
}

// Writes the item count, then each item with its own length prefix. If an item fails partway,
// `out` keeps the bytes already written.
std::expected<void, ChatError> encode_vec_of_bytes(Bytes& out, const std::vector<Bytes>& items) {
    if (auto r = put_compact_length(out, items.size(), "messages vector"); !r) return r;
    for (const auto& item : items) {
        if (auto r = encode_bytes(out, item); !r) return r;
    }
    return {};
}

// ---- reader --------------------------------------------------------------------------------

std::expected<std::span<const std::uint8_t>, ChatError> Cursor::take(std::size_t n,
                                                                     std::string_view field) {
    // Checked before adding, so pos_ + n cannot wrap around when n comes from a decoded length.
    if (n > std::numeric_limits<std::size_t>::max() - pos_)
        return bad(fmt("v2 chat message length overflow at {}", field));
    // On truncation pos_ is not moved, and the error names the field.
    if (pos_ + n > data_.size()) return bad(fmt("v2 chat message truncated at {}", field));
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

// Decodes the Compact<u32> prefix from the remaining bytes, then takes that many bytes. pos_ has
// already moved past the prefix if the take fails. The returned view points into the cursor's data
// and does not copy it.
std::expected<std::span<const std::uint8_t>, ChatError> Cursor::read_view(std::string_view field) {
    auto compact = ss::decode_compact_u32(data_.subspan(pos_));
    if (!compact) return bad(fmt("{}: {}", field, compact.error()));
    pos_ += compact->consumed;
    return take(compact->value, field);
}

std::expected<Bytes, ChatError> Cursor::read_bytes(std::string_view field) {
    auto body = read_view(field);
    if (!body) return std::unexpected(std::move(body.error()));
    return Bytes(body->begin(), body->end());
}

// Copies the bytes into a std::string and then validates them. For example, the bytes 61 FF 62
// would fail with index 1 if utf8_sequence_length rejects FF.
std::expected<std::string, ChatError> Cursor::read_string(std::string_view field) {
    auto bytes = read_bytes(field);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!velmora_text::is_valid_utf8(text))
        return bad(fmt("{}: invalid utf-8: invalid byte sequence at index {}", field,
                       first_bad_utf8(text)));
    return text;
}

// Reads the compact count, then that many length-prefixed items, each named like "coin_keys[2]" in
// errors. The first item that fails ends the read.
std::expected<std::vector<Bytes>, ChatError> Cursor::read_vec_of_bytes(std::string_view field) {
    auto count = ss::decode_compact_u32(data_.subspan(pos_));
    if (!count) return bad(fmt("{}: {}", field, count.error()));
    pos_ += count->consumed;
    std::vector<Bytes> items;
    for (std::uint32_t i = 0; i < count->value; ++i) {
        auto item = read_bytes(fmt("{}[{}]", field, i));
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

std::expected<std::uint8_t, ChatError> Cursor::read_u8(std::string_view field) {
    auto b = take(1, field);
    if (!b) return std::unexpected(std::move(b.error()));
    return (*b)[0];
}

// Bytes are assembled from the last to the first, so the first byte is the least significant. For
// example, 2A 01 00 00 00 00 00 00 gives 0x012A = 298.
std::expected<std::uint64_t, ChatError> Cursor::read_u64(std::string_view field) {
    auto b = take(8, field);
    if (!b) return std::unexpected(std::move(b.error()));
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | (*b)[static_cast<std::size_t>(i)];
    return v;
}

std::expected<Bytes, ChatError> Cursor::read_fixed(std::size_t n, std::string_view field) {
    auto b = take(n, field);
    if (!b) return std::unexpected(std::move(b.error()));
    return Bytes(b->begin(), b->end());
}

// Called last by every top-level decoder, so a record with extra bytes is rejected even if all its
// fields parsed.
std::expected<void, ChatError> Cursor::finish() const {
    if (pos_ != data_.size())
        return bad(fmt("v2 chat message has {} trailing bytes", data_.size() - pos_));
    return {};
}

// ---- messages ------------------------------------------------------------------------------

std::expected<V2RichText, ChatError> decode_rich_text(Cursor& c) {
    V2RichText rich;
    auto option = c.read_u8("rich_text_text_option");
    if (!option) return std::unexpected(std::move(option.error()));
    if (*option == 1) {
        auto text = c.read_string("rich_text_text");
        if (!text) return std::unexpected(std::move(text.error()));
        rich.text = std::move(*text);
    } else if (*option != 0) {
        return bad(fmt("invalid SCALE option for rich text: {}", *option));
    }
    auto attachments = c.read_u8("rich_text_attachments_option");
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    if (*attachments == 1) return bad("rich text attachments are not yet supported");
    if (*attachments != 0)
        return bad(fmt("invalid SCALE option for rich text attachments: {}", *attachments));
    return rich;
}

// An outer option byte comes first. If it is 1, the same text and attachments layout as
// decode_rich_text follows. Only the text is returned, so an absent welcome and a welcome without
// text both give an empty optional.
std::expected<std::optional<std::string>, ChatError> decode_optional_rich_text(Cursor& c) {
    auto welcome = c.read_u8("welcome_option");
    if (!welcome) return std::unexpected(std::move(welcome.error()));
    if (*welcome == 0) return std::optional<std::string>();
    if (*welcome != 1) return bad(fmt("invalid SCALE option for welcome message: {}", *welcome));
    std::optional<std::string> text;
    auto option = c.read_u8("welcome_text_option");
    if (!option) return std::unexpected(std::move(option.error()));
    if (*option == 1) {
        auto t = c.read_string("welcome_text");
        if (!t) return std::unexpected(std::move(t.error()));
        text = std::move(*t);
    } else if (*option != 0) {
        return bad(fmt("invalid SCALE option for rich text text: {}", *option));
    }
    auto attachments = c.read_u8("welcome_attachments_option");
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    if (*attachments == 1) return bad("rich text attachments are not yet supported");
    if (*attachments != 0)
        return bad(fmt("invalid SCALE option for rich text attachments: {}", *attachments));
    return text;
}

namespace {

// Reads one field into `into`; false (with `error` set) on failure.
struct Fields {
    Cursor& c;
    // The first error is kept. After it is set, every method returns false without reading, so a
    // case can call several readers one after another and check once at the end.
    std::optional<ChatError> error;

    // On success the string is moved into `into`. On failure `into` is left unchanged and the
    // error is recorded.
    bool text(std::string& into, std::string_view field) {
        if (error) return false;
        auto r = c.read_string(field);
        if (!r) return (error = std::move(r.error()), false);
        into = std::move(*r);
        return true;
    }
    bool bytes(Bytes& into, std::string_view field) {
        if (error) return false;
        auto r = c.read_bytes(field);
        if (!r) return (error = std::move(r.error()), false);
        into = std::move(*r);
        return true;
    }
    bool rich(V2RichText& into) {
        if (error) return false;
        auto r = decode_rich_text(c);
        if (!r) return (error = std::move(r.error()), false);
        into = std::move(*r);
        return true;
    }
};

// decode_message never passes 6 or anything above 16, so the default branch handles index 16 only.
// Fields in each case are read in their wire order.
std::expected<V2ChatMessageContent, ChatError> read_content(Cursor& c, std::uint8_t index) {
    Fields f{c, std::nullopt};
    V2ChatMessageContent content;
    switch (index) {
        case 0: {
            Text v;
            f.text(v.text, "text");
            content = std::move(v);
            break;
        }
        case 1: {
            Amount1 v;
            f.text(v.amount, "amount");
            content = std::move(v);
            break;
        }
        case 2: {
            Amount2 v;
            f.text(v.amount, "amount");
            content = std::move(v);
            break;
        }
        case 3:
            // Index 3 has no payload bytes.
            content = Empty3{};
            break;
        case 4: {
            Reaction4 v;
            f.text(v.referenced_message_id, "referenced_message_id");
            f.text(v.emoji, "emoji");
            content = std::move(v);
            break;
        }
        case 5: {
            Reaction5 v;
            f.text(v.referenced_message_id, "referenced_message_id");
            f.text(v.emoji, "emoji");
            content = std::move(v);
            break;
        }
        case 7: {
            ReferencedRichText7 v;
            f.text(v.referenced_message_id, "referenced_message_id");
            f.rich(v.rich_text);
            content = std::move(v);
            break;
        }
        case 8: {
            Sdp8 v;
            // The purpose byte is read only after the sdp bytes succeed. Its errors return at once
            // because Fields has no u8 reader. Only purposes 0 and 1 are accepted.
            if (f.bytes(v.sdp, "sdp")) {
                auto purpose = c.read_u8("purpose");
                if (!purpose) return std::unexpected(std::move(purpose.error()));
                if (*purpose > 1) return bad(fmt("unsupported data channel purpose {}", *purpose));
                v.purpose = *purpose;
            }
            content = std::move(v);
            break;
        }
        case 9: {
            OfferSdp9 v;
            f.text(v.offer_id, "offer_id");
            f.bytes(v.sdp, "sdp");
            content = std::move(v);
            break;
        }
        case 10: {
            OfferSdp10 v;
            f.text(v.offer_id, "offer_id");
            f.bytes(v.sdp, "sdp");
            content = std::move(v);
            break;
        }
        case 11: {
            OfferId11 v;
            f.text(v.offer_id, "offer_id");
            content = std::move(v);
            break;
        }
        case 12: {
            ReferencedRichText12 v;
            f.text(v.referenced_message_id, "referenced_message_id");
            f.rich(v.rich_text);
            content = std::move(v);
            break;
        }
        case 13:
            // Index 13 has no payload bytes.
            content = Empty13{};
            break;
        case 14: {
            ChatAccepted v;
            f.text(v.request_id, "request_id");
            content = std::move(v);
            break;
        }
        case 15: {
            RichText v;
            f.rich(v.rich_text);
            content = std::move(v);
            break;
        }
        default: {  // 16
            CoinageSend v;
            // The key vector is read only after total_value succeeds. It is the same layout that
            // encode_coinage_send_message writes.
            if (f.text(v.total_value, "total_value")) {
                auto keys = c.read_vec_of_bytes("coin_keys");
                if (!keys) return std::unexpected(std::move(keys.error()));
                v.coin_keys = std::move(*keys);
            }
            content = std::move(v);
            break;
        }
    }
    // Reports the first field error recorded by Fields in any case above.
    if (f.error) return std::unexpected(std::move(*f.error));
    return content;
}

}  // namespace

// A nonzero version, or a content index of 6 or above 16, returns the head with a marker content.
// The rest is not read and finish() is not called, so trailing bytes are accepted in those cases.
std::expected<V2ChatMessage, ChatError> decode_message(std::span<const std::uint8_t> bytes) {
    Cursor c(bytes);
    V2ChatMessage m;
    auto id = c.read_string("message_id");
    if (!id) return std::unexpected(std::move(id.error()));
    m.message_id = std::move(*id);
    auto ts = c.read_u64("timestamp");
    if (!ts) return std::unexpected(std::move(ts.error()));
    m.timestamp = *ts;
    auto version = c.read_u8("version_index");
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version != 0) {
        m.content = UnsupportedVersion{*version};
        return m;
    }
    auto index = c.read_u8("content_index");
    if (!index) return std::unexpected(std::move(index.error()));
    // Indexes 6 and 17–255 have no reader; they reach Unknown instead of the default branch of
    // read_content.
    if (*index == 6 || *index > 16) {
        m.content = Unknown{*index};
        return m;
    }
    auto content = read_content(c, *index);
    if (!content) return std::unexpected(std::move(content.error()));
    m.content = std::move(*content);
    // Only fully parsed known content is required to use up every byte.
    if (auto r = c.finish(); !r) return std::unexpected(std::move(r.error()));
    return m;
}

// Content index 0: one length-prefixed string, matching case 0 of read_content. A head error is
// passed on unchanged.
std::expected<Bytes, ChatError> encode_text_message(std::string_view message_id,
                                                    std::uint64_t timestamp,
                                                    std::string_view text) {
    auto out = message_head(message_id, timestamp, 0);
    if (out) {
        if (auto r = encode_string(*out, text); !r) return std::unexpected(std::move(r.error()));
    }
    return out;
}

// Content index 14, ChatAccepted: one string holding request_id.
std::expected<Bytes, ChatError> encode_chat_accepted_message(std::string_view message_id,
                                                             std::uint64_t timestamp,
                                                             std::string_view request_id) {
    auto out = message_head(message_id, timestamp, 14);
    if (out) {
        if (auto r = encode_string(*out, request_id); !r)
            return std::unexpected(std::move(r.error()));
    }
    return out;
}

// Content index 16, CoinageSend: total_value string, then the coin_keys vector of byte arrays.
std::expected<Bytes, ChatError> encode_coinage_send_message(std::string_view message_id,
                                                            std::uint64_t timestamp,
                                                            std::string_view total_value,
                                                            const std::vector<Bytes>& coin_keys) {
    auto out = message_head(message_id, timestamp, 16);
    if (!out) return out;
    if (auto r = encode_string(*out, total_value); !r) return std::unexpected(std::move(r.error()));
    if (auto r = encode_vec_of_bytes(*out, coin_keys); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace velmora_crypto::v2
