/*
 * Builds storage keys for username and consumer lookups, decodes the values stored under them, and
 * checks and normalises usernames. Keys come from map_key, which joins two twox-128 hashes of the
 * pallet and item names with a BLAKE2b-128 hash of the key and the key itself; username keys first
 * length-prefix the username. Decoders read a byte span through a caller-held position that
 * read_fixed and decode_bounded_vec_utf8 advance, so fields must be read in the order they are
 * stored. Every failure is an IdentityError whose kind decides which of its value, minimum or text
 * fields message() prints.
 */
#include "velmora_encoding/identity.hpp"

#include <algorithm>
#include <string>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/dotns.hpp"
#include "velmora_encoding/twox.hpp"
#include "velmora_text/hex.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_encoding::identity {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Views the string's bytes unchanged, with no encoding step, so pallet and item names are hashed
// exactly as written.
std::span<const std::uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Hex text of a single byte, used in messages for tags and escaped characters.
std::string hex_byte(std::uint8_t b) {
    return velmora_text::hex(std::span<const std::uint8_t>(&b, 1));
}

// A character literal as a debug print shows it: quoted, with quotes, backslashes and
// characters that do not print escaped. Only code points 0..255 reach here.
std::string quoted_char(std::uint32_t c) {
    std::string out = "'";
    switch (c) {
        case 0:
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
                const std::string digits = hex_byte(static_cast<std::uint8_t>(c));
                out += "\\u{" + (digits[0] == '0' ? digits.substr(1) : digits) + "}";
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                // Code points 0xa1..0xff become two-byte UTF-8: 0xe9 gives 0xc0 | 3 = 0xc3 and
                // 0x80 | 0x29 = 0xa9, the bytes of "é". Since c is at most 255, c >> 6 is at most
                // 3 and fits the lead byte.
                out.push_back(static_cast<char>(0xc0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
            }
    }
    out += "'";
    return out;
}

// The key is twox128(pallet) ++ twox128(item) ++ blake2_128(key) ++ key: 48 bytes of hashes, then
// the raw key. A 32-byte account therefore gives an 80-byte key.
Bytes map_key(std::string_view pallet, std::string_view item, std::span<const std::uint8_t> key) {
    Bytes out;
    out.reserve(48 + key.size());
    const auto p = twox_128(ascii(pallet));
    const auto i = twox_128(ascii(item));
    const auto h = blake2_128(key);
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), i.begin(), i.end());
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

Bytes username_key(std::string_view pallet, std::string_view item,
                   std::span<const std::uint8_t> username) {
    Bytes encoded;
    // A username longer than a compact u32 can say cannot be a key: usernames are at most
    // 32 bytes once normalised, so this never fails for the callers.
    (void)dotns::scale_compact_len(encoded, username.size());
    // The map key that gets hashed and appended is the length-prefixed username, not the bare
    // bytes, so a lookup matches only if the prefix is present.
    encoded.insert(encoded.end(), username.begin(), username.end());
    return map_key(pallet, item, encoded);
}

// An empty value means the storage slot is absent and yields an empty optional rather than an
// error. Values longer than 32 bytes are accepted, and only their first 32 bytes are read, which
// lets the same routine serve the longer username information record. `prefix` is the message text
// placed before the actual size.
Result<std::optional<AccountId>> decode_owner(std::span<const std::uint8_t> value,
                                              std::string_view prefix) {
    if (value.empty()) return std::optional<AccountId>{};
    if (value.size() < 32)
        return std::unexpected(
            IdentityError::invalid_response(std::string(prefix) + std::to_string(value.size())));
    AccountId account;
    std::copy_n(value.begin(), 32, account.begin());
    return account;
}

// Message for a read of `n` bytes at `position` when only `left` remain.
IdentityError truncated(std::size_t n, std::size_t position, std::size_t left) {
    return IdentityError::invalid_response("truncated: need " + std::to_string(n) +
                                           " bytes at offset " + std::to_string(position) +
                                           ", only " + std::to_string(left) + " available");
}

}  // namespace

// Each factory sets only the fields its kind prints in message(); the others keep their defaults.
IdentityError IdentityError::too_long(std::size_t length) {
    IdentityError e(Kind::TooLong);
    e.value_ = length;
    return e;
}
IdentityError IdentityError::empty() {
    return IdentityError(Kind::Empty);
}
IdentityError IdentityError::invalid_character(std::uint32_t code) {
    IdentityError e(Kind::InvalidCharacter);
    e.value_ = code;
    return e;
}
IdentityError IdentityError::invalid_dot_placement(std::string reason) {
    IdentityError e(Kind::InvalidDotPlacement);
    e.text_ = std::move(reason);
    return e;
}
IdentityError IdentityError::invalid_response(std::string text) {
    IdentityError e(Kind::InvalidResponse);
    e.text_ = std::move(text);
    return e;
}
IdentityError IdentityError::too_short(std::size_t length, std::size_t minimum) {
    IdentityError e(Kind::TooShort);
    e.value_ = length;
    e.minimum_ = minimum;
    return e;
}
IdentityError IdentityError::invalid_suffix(std::string text) {
    IdentityError e(Kind::InvalidSuffix);
    e.text_ = std::move(text);
    return e;
}

std::string IdentityError::message() const {
    switch (kind_) {
        case Kind::TooLong:
            return "username is too long: " + std::to_string(value_) + " bytes (max 32)";
        case Kind::Empty:
            return "username must not be empty";
        case Kind::InvalidCharacter:
            return "username contains invalid character: " +
                   quoted_char(static_cast<std::uint32_t>(value_));
        case Kind::InvalidDotPlacement:
            return "username has invalid dot placement: " + text_;
        case Kind::InvalidResponse:
            return "invalid response: " + text_;
        case Kind::TooShort:
            return "username too short: " + std::to_string(value_) + " bytes (minimum " +
                   std::to_string(minimum_) + ")";
        case Kind::InvalidSuffix:
            return "invalid suffix: " + text_;
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return {};
}

// ASCII letters are lowercased first, so "Alice.Bob" becomes "alice.bob"; other bytes are not
// folded. The checks run in a fixed order: empty, NUL, character set, length, then dot placement.
// An over-long name with a bad character therefore reports the character. A non-ASCII byte fails
// at its first byte, whose value 0x80..0xff is what quoted_char later shows.
Result<std::string> normalize_username(std::string_view text) {
    if (text.empty()) return std::unexpected(IdentityError::empty());
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(IdentityError::invalid_character(0));
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    for (char ch : out) {
        const bool ok = ch == '.' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z');
        if (!ok)
            return std::unexpected(IdentityError::invalid_character(static_cast<std::uint8_t>(ch)));
    }
    // ASCII lowercasing keeps the byte count, so this limit is 32 input bytes.
    if (out.size() > 32) return std::unexpected(IdentityError::too_long(out.size()));
    // front() and back() are safe here because the empty case returned first.
    if (out.front() == '.')
        return std::unexpected(IdentityError::invalid_dot_placement("leading dot"));
    if (out.back() == '.')
        return std::unexpected(IdentityError::invalid_dot_placement("trailing dot"));
    if (out.find("..") != std::string::npos)
        return std::unexpected(IdentityError::invalid_dot_placement("consecutive dots"));
    return out;
}

std::vector<std::uint8_t> username_info_of_key(std::span<const std::uint8_t> username) {
    return username_key("Identity", "UsernameInfoOf", username);
}

std::vector<std::uint8_t> username_owner_of_key(std::span<const std::uint8_t> username) {
    return username_key("Resources", "UsernameOwnerOf", username);
}

// Consumers is keyed by the raw 32-byte account, with no length prefix.
std::vector<std::uint8_t> consumers_key(const AccountId& account) {
    return map_key("Resources", "Consumers", account);
}

Result<std::optional<AccountId>> decode_username_owner(std::span<const std::uint8_t> value) {
    return decode_owner(value, "UsernameOwnerOf truncated: expected 32 bytes, got ");
}

Result<std::optional<AccountId>> decode_username_info_owner(std::span<const std::uint8_t> value) {
    return decode_owner(value, "UsernameInformation truncated: expected >= 32 bytes, got ");
}

// Returns a view of the next `n` bytes and moves `position` past them; on any failure `position`
// is left unchanged. A position beyond the end reports zero bytes available. For example, with 10
// bytes, position 8 and n 4, the call fails with "need 4 bytes at offset 8, only 2 available".
Result<std::span<const std::uint8_t>> read_fixed(std::span<const std::uint8_t> bytes,
                                                 std::size_t& position, std::size_t n) {
    if (position > bytes.size()) return std::unexpected(truncated(n, position, 0));
    // Rejects an n so large that position + n would wrap size_t.
    if (n > SIZE_MAX - position)
        return std::unexpected(IdentityError::invalid_response("byte offset overflow"));
    const std::size_t left = bytes.size() - position;
    if (n > left) return std::unexpected(truncated(n, position, left));
    auto out = bytes.subspan(position, n);
    position += n;
    return out;
}

// Reads a compact length prefix, then that many bytes as UTF-8 text, advancing `position` past
// both. Only the one- and two-byte compact modes are handled, so lengths above 16383 are refused.
Result<std::string> decode_bounded_vec_utf8(std::span<const std::uint8_t> bytes,
                                            std::size_t& position, std::string_view field) {
    if (position >= bytes.size())
        return std::unexpected(IdentityError::invalid_response(
            "truncated: missing compact length byte for " + std::string(field)));
    const std::uint8_t b = bytes[position];
    std::size_t length = 0;
    switch (b & 0b11) {
        case 0b00:
            // In single-byte mode the top six bits are the length, 0..63; 0x14 means 5.
            length = b >> 2;
            position += 1;
            break;
        case 0b01:
            if (position + 1 >= bytes.size())
                return std::unexpected(IdentityError::invalid_response(
                    "truncated: 2-byte compact integer for " + std::string(field)));
            // Two-byte mode is little-endian with the mode in the low two bits: bytes 0x91 0x01
            // give (0x01 << 6) | (0x91 >> 2) = 64 + 36 = 100.
            length = (static_cast<std::size_t>(bytes[position + 1]) << 6) | (b >> 2);
            position += 2;
            break;
        default:
            return std::unexpected(IdentityError::invalid_response(
                std::string("unsupported compact mode ") + ((b & 0b11) == 0b10 ? "0b10" : "0b11") +
                " for " + std::string(field)));
    }
    // position already points past the length prefix; if the body is short, the error leaves it
    // there.
    auto data = read_fixed(bytes, position, length);
    if (!data) return std::unexpected(data.error());
    std::string text(data->begin(), data->end());
    if (!velmora_text::is_valid_utf8(text))
        return std::unexpected(
            IdentityError::invalid_response(std::string(field) + " contains invalid UTF-8"));
    return text;
}

// The layout is a 65-byte identifier key, an Option tag with an optional full username, the lite
// username, then a credibility tag whose variant 1 carries a 32-byte id and an 8-byte timestamp.
// Bytes after the last field are not read.
Result<ConsumerInfo> decode_consumer_info(std::span<const std::uint8_t> value) {
    if (value.empty())
        return std::unexpected(
            IdentityError::invalid_response("empty data \u2014 storage slot absent"));
    ConsumerInfo info;
    std::size_t pos = 0;
    auto key = read_fixed(value, pos, 65);
    if (!key) return std::unexpected(key.error());
    std::copy(key->begin(), key->end(), info.identifier_key.begin());

    if (pos >= value.size())
        return std::unexpected(
            IdentityError::invalid_response("truncated: missing Option tag for full_username"));
    // An Option tag of 0 means no full username and 1 means one follows; any other value is
    // rejected.
    const std::uint8_t tag = value[pos++];
    if (tag == 1) {
        auto full = decode_bounded_vec_utf8(value, pos, "full_username");
        if (!full) return std::unexpected(full.error());
        info.full_username = std::move(*full);
    } else if (tag != 0) {
        return std::unexpected(IdentityError::invalid_response(
            "unknown Option tag 0x" + hex_byte(tag) + " for full_username"));
    }

    auto lite = decode_bounded_vec_utf8(value, pos, "lite_username");
    if (!lite) return std::unexpected(lite.error());
    info.lite_username = std::move(*lite);

    if (pos >= value.size())
        return std::unexpected(
            IdentityError::invalid_response("truncated: missing credibility tag byte"));
    const std::uint8_t cred = value[pos++];
    if (cred == 0) {
        info.credibility = CredibilityLite{};
    } else if (cred == 1) {
        CredibilityPerson person;
        auto id = read_fixed(value, pos, 32);
        if (!id) return std::unexpected(id.error());
        std::copy(id->begin(), id->end(), person.id.begin());
        auto ts = read_fixed(value, pos, 8);
        if (!ts) return std::unexpected(ts.error());
        // The timestamp is little-endian: iterating from the last byte shifts it to the top, so
        // bytes 01 00 00 00 00 00 00 00 give 1.
        for (int i = 7; i >= 0; --i)
            person.timestamp = (person.timestamp << 8) | (*ts)[static_cast<std::size_t>(i)];
        info.credibility = person;
    } else {
        return std::unexpected(IdentityError::invalid_response(
            "unknown Credibility variant tag: 0x" + hex_byte(cred)));
    }
    return info;
}

// BLAKE2b over the bytes into a 16-byte output; map_key uses it on the encoded key.
std::array<std::uint8_t, 16> blake2_128(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 16> out{};
    velmora_blake2b::blake2b(out, {}, bytes);
    return out;
}

std::string account_id_to_hex(const AccountId& account) {
    return velmora_text::hex_prefixed(account);
}

}  // namespace velmora_encoding::identity
