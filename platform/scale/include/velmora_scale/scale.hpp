#pragma once
// SCALE primitives: little-endian integers, compact integers up to 128 bits, length-prefixed
// byte strings and texts, option tags. The reader works on untrusted input: it never reads past
// its span and refuses a sequence length that the remaining bytes cannot hold, so callers can
// reserve by it without allocating more than the input could justify.
// Errors: texts, "not enough data: need {n} bytes, have {m}" for a short input. After an error
// the reader's position is unspecified: stop reading. Thread: a Reader is a plain value; the
// writers are pure. Secrets: none kept.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_scale {

__extension__ typedef unsigned __int128 uint128;

// Returns: the decimal text of a 128-bit value.
std::string to_string(uint128 value);

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool empty() const { return pos_ == data_.size(); }
    // The bytes not read yet.
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

    // Returns: the next little-endian integer. Errors: the short-input text.
    std::expected<std::uint8_t, std::string> u8();
    std::expected<std::uint16_t, std::string> u16();
    std::expected<std::uint32_t, std::string> u32();
    std::expected<std::uint64_t, std::string> u64();
    // Returns: the boolean. Errors: "invalid bool byte {b}" for a byte other than 0 or 1.
    std::expected<bool, std::string> boolean();

    // Returns: a view of the next `n` bytes (skip: moves past them). Errors: the short-input
    // text.
    std::expected<std::span<const std::uint8_t>, std::string> bytes(std::size_t n);
    std::expected<void, std::string> skip(std::size_t n);

    // Returns: the compact integer, canonical form only, at most 128 bits.
    // Errors: "non-canonical compact integer", "compact integer of {n} bytes exceeds 128 bits".
    std::expected<uint128, std::string> compact();
    // Returns: the same, narrowed. Errors: those of compact, "compact value {v} exceeds u32"
    // (u64).
    std::expected<std::uint32_t, std::string> compact_u32();
    std::expected<std::uint64_t, std::string> compact_u64();

    // Compact element count of a sequence whose elements take at least one byte each: a count
    // larger than the remaining bytes is refused ("sequence length {n} exceeds the {m} remaining
    // bytes"). Returns: the count.
    std::expected<std::size_t, std::string> sequence_length();
    // Returns: a compact length's bytes (a view) or text (not checked for UTF-8); skip: moves
    // past them. Errors: those of sequence_length.
    std::expected<std::span<const std::uint8_t>, std::string> byte_string();
    std::expected<std::string, std::string> text();
    std::expected<void, std::string> skip_byte_string();
    // Returns: the option tag, 0 (false: none) or 1 (true: some). Errors: "invalid option tag
    // {b}".
    std::expected<bool, std::string> option_tag();

  private:
    std::expected<std::uint64_t, std::string> le(std::size_t width);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// Writers append to `out` and never fail; integers are little-endian.
void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v);
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
// The low `width` bytes (0..8) of v, least significant first.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int width);
// v as 8 little-endian bytes into a place the caller fixed.
void store_u64(std::span<std::uint8_t, 8> out, std::uint64_t v);
// v as 8 big-endian bytes: not SCALE, but some derivation inputs are written so.
void put_u64_be(std::vector<std::uint8_t>& out, std::uint64_t v);
// The bytes as they are, without a length.
void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void put_compact(std::vector<std::uint8_t>& out, uint128 v);
// Compact length, then the bytes.
void put_byte_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void put_text(std::vector<std::uint8_t>& out, std::string_view text);
// Option tag only; the caller writes the value after a 1.
void put_option_tag(std::vector<std::uint8_t>& out, bool some);

// Returns: the shortest (canonical) compact form of `v`.
std::vector<std::uint8_t> encode_compact(uint128 v);

}  // namespace velmora_scale
