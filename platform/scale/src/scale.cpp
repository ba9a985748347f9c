/*
 * Decodes SCALE values from a byte span and encodes them into a growing vector. Every Reader
 * method checks the bytes left before indexing data_. Fixed-width integers go through le, the
 * narrowed compact forms and sequence_length go through compact, and byte strings and texts go
 * through sequence_length and then bytes. put_compact picks the shortest of four modes, which is
 * the only form compact accepts, so writing and then reading returns the same value.
 */
#include "velmora_scale/scale.hpp"

#include <algorithm>

namespace velmora_scale {

namespace {

// This builds the short-input message from the bytes requested and the bytes left.
std::string need(std::size_t wanted, std::size_t have) {
    return "not enough data: need " + std::to_string(wanted) + " bytes, have " +
           std::to_string(have);
}

}  // namespace

// Digits are produced least significant first and then reversed, so 120 gives "021" and then
// "120". Zero needs its own case because the loop would not run.
std::string to_string(uint128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// The callers pass a width of 2, 4 or 8. Bytes 0x34 0x12 give 0x1234. The position moves only
// after the length check passes.
std::expected<std::uint64_t, std::string> Reader::le(std::size_t width) {
    if (remaining() < width) return std::unexpected(need(width, remaining()));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    }
    pos_ += width;
    return v;
}

std::expected<std::uint8_t, std::string> Reader::u8() {
    if (pos_ >= data_.size()) return std::unexpected(need(1, 0));
    return data_[pos_++];
}

std::expected<std::uint16_t, std::string> Reader::u16() {
    auto v = le(2);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint16_t>(*v);
}

std::expected<std::uint32_t, std::string> Reader::u32() {
    auto v = le(4);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

std::expected<std::uint64_t, std::string> Reader::u64() {
    return le(8);
}

std::expected<bool, std::string> Reader::boolean() {
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected("invalid bool byte " + std::to_string(*b));
    return *b == 1;
}

std::expected<std::span<const std::uint8_t>, std::string> Reader::bytes(std::size_t n) {
    if (remaining() < n) return std::unexpected(need(n, remaining()));
    auto view = data_.subspan(pos_, n);
    pos_ += n;
    return view;
}

std::expected<void, std::string> Reader::skip(std::size_t n) {
    if (remaining() < n) return std::unexpected(need(n, remaining()));
    pos_ += n;
    return {};
}

// The low two bits of the first byte select the mode. Mode 0 is one byte holding 0 to 63. Mode 1
// is two bytes holding 64 to 16383. Mode 2 is four bytes holding 2^14 up to 2^30 - 1. Mode 3 is a
// prefix byte followed by (first >> 2) + 4 value bytes. A value that a shorter mode could hold is
// refused.
std::expected<uint128, std::string> Reader::compact() {
    if (pos_ >= data_.size()) return std::unexpected(need(1, 0));
    const std::uint8_t first = data_[pos_];
    switch (first & 3) {
        case 0:
            ++pos_;
            return static_cast<uint128>(first >> 2);
        case 1: {
            // Bytes 0x01 0x01 give 257, shifted down to 64, which is accepted. Bytes 0x05 0x00
            // give 1, which is refused because a single byte holds it. The position has already
            // advanced when the value is refused.
            auto v = le(2);
            if (!v) return std::unexpected(v.error());
            const auto value = *v >> 2;
            if (value < 64) return std::unexpected(std::string("non-canonical compact integer"));
            return static_cast<uint128>(value);
        }
        case 2: {
            auto v = le(4);
            if (!v) return std::unexpected(v.error());
            const auto value = *v >> 2;
            if (value < (1u << 14)) {
                return std::unexpected(std::string("non-canonical compact integer"));
            }
            return static_cast<uint128>(value);
        }
        default: {
            // n ranges from 4 to 67. Counts above 16 are refused before any read, so the shift
            // below never exceeds 120 bits.
            const std::size_t n = static_cast<std::size_t>(first >> 2) + 4;
            if (n > 16) {
                return std::unexpected("compact integer of " + std::to_string(n) +
                                       " bytes exceeds 128 bits");
            }
            // The position is still on the prefix byte, so the prefix counts toward the bytes
            // needed.
            if (remaining() < 1 + n) return std::unexpected(need(1 + n, remaining()));
            uint128 value = 0;
            for (std::size_t i = 0; i < n; ++i) {
                value |= static_cast<uint128>(data_[pos_ + 1 + i]) << (8 * i);
            }
            // With 4 bytes the value must be at least 2^30, since mode 2 holds anything smaller.
            // With more bytes the last value byte, at pos_ + n, must be nonzero, otherwise n - 1
            // bytes would suffice.
            const bool canonical =
                n == 4 ? value >= (static_cast<uint128>(1) << 30) : data_[pos_ + n] != 0;
            if (!canonical) return std::unexpected(std::string("non-canonical compact integer"));
            pos_ += 1 + n;
            return value;
        }
    }
}

std::expected<std::uint32_t, std::string> Reader::compact_u32() {
    auto v = compact();
    if (!v) return std::unexpected(v.error());
    if (*v > 0xffffffffu) return std::unexpected("compact value " + to_string(*v) + " exceeds u32");
    return static_cast<std::uint32_t>(*v);
}

std::expected<std::uint64_t, std::string> Reader::compact_u64() {
    auto v = compact();
    if (!v) return std::unexpected(v.error());
    if (*v > 0xffffffffffffffffu) {
        return std::unexpected("compact value " + to_string(*v) + " exceeds u64");
    }
    return static_cast<std::uint64_t>(*v);
}

std::expected<std::size_t, std::string> Reader::sequence_length() {
    auto v = compact();
    if (!v) return std::unexpected(v.error());
    // The count is compared with the bytes left after its own prefix. That keeps the cast to
    // size_t exact and means a following read of that many bytes cannot run short.
    if (*v > remaining()) {
        return std::unexpected("sequence length " + to_string(*v) + " exceeds the " +
                               std::to_string(remaining()) + " remaining bytes");
    }
    return static_cast<std::size_t>(*v);
}

std::expected<std::span<const std::uint8_t>, std::string> Reader::byte_string() {
    auto n = sequence_length();
    if (!n) return std::unexpected(n.error());
    return bytes(*n);
}

std::expected<std::string, std::string> Reader::text() {
    auto b = byte_string();
    if (!b) return std::unexpected(b.error());
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
}

std::expected<void, std::string> Reader::skip_byte_string() {
    auto n = sequence_length();
    if (!n) return std::unexpected(n.error());
    // No bounds check is needed here because sequence_length already capped n at the bytes left.
    pos_ += *n;
    return {};
}

std::expected<bool, std::string> Reader::option_tag() {
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected("invalid option tag " + std::to_string(*b));
    return *b == 1;
}

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) {
    out.push_back(v);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_le(out, v, 4);
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put_le(out, v, 8);
}

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void store_u64(std::span<std::uint8_t, 8> out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The most significant byte comes first, the reverse of put_u64.
void put_u64_be(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The thresholds mirror the canonical checks in compact. For example, 300 becomes (300 << 2) | 1 =
// 0x04B1, written as the bytes B1 04.
void put_compact(std::vector<std::uint8_t>& out, uint128 v) {
    if (v < 64) {
        out.push_back(static_cast<std::uint8_t>(v << 2));
    } else if (v < (1u << 14)) {
        put_u16(out, static_cast<std::uint16_t>((v << 2) | 1));
    } else if (v < (1u << 30)) {
        put_u32(out, static_cast<std::uint32_t>((v << 2) | 2));
    } else {
        // n grows until the bits above byte n are zero, capped at 16 bytes for a 128-bit value.
        // For example, 2^32 stops at n = 5, giving the prefix 0x07 and then 00 00 00 00 01. The
        // last byte is nonzero, as the reader requires.
        std::size_t n = 4;
        while (n < 16 && (v >> (8 * n)) != 0)
            ++n;
        out.push_back(static_cast<std::uint8_t>(((n - 4) << 2) | 3));
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void put_byte_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    // The length goes first as a compact integer, matching what byte_string reads back.
    put_compact(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    put_compact(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

void put_option_tag(std::vector<std::uint8_t>& out, bool some) {
    out.push_back(some ? 1 : 0);
}

std::vector<std::uint8_t> encode_compact(uint128 v) {
    std::vector<std::uint8_t> out;
    put_compact(out, v);
    return out;
}

}  // namespace velmora_scale
