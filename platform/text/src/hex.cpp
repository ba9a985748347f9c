#include "velmora_text/hex.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>

#include "velmora_secret/secret.hpp"

namespace velmora_text {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Digit values by character; 0xff for anything else.
constexpr std::array<std::uint8_t, 256> kDigitValues = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0xff);
    for (int c = 0; c < 10; ++c)
        t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}();

// Writes the n bytes of the 2n digits at `in` to `dst`; false when any digit was not one (the
// bytes written are then garbage).
bool decode_pairs(const unsigned char* in, std::uint8_t* dst, std::size_t n) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen digits at a time: each digit's value, any invalid one remembered, pairs packed.
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), lower = _mm_set1_epi8(0x20),
                  a = _mm_set1_epi8('a'), five = _mm_set1_epi8(5), ten = _mm_set1_epi8(10),
                  low_byte = _mm_set1_epi16(0x00ff);
    __m128i bad = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        // Digits: c - '0' in 0..9 (unsigned); letters: (c | 0x20) - 'a' in 0..5.
        const __m128i d = _mm_sub_epi8(c, zero);
        const __m128i l = _mm_sub_epi8(_mm_or_si128(c, lower), a);
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, five), l);
        const __m128i value = _mm_or_si128(_mm_and_si128(is_digit, d),
                                           _mm_and_si128(is_letter, _mm_add_epi8(l, ten)));
        bad = _mm_or_si128(bad,
                           _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1)));
        // Each 16-bit lane holds (high digit, low digit) in memory order.
        const __m128i high = _mm_and_si128(value, low_byte);
        const __m128i low = _mm_srli_epi16(value, 8);
        const __m128i bytes = _mm_or_si128(_mm_slli_epi16(high, 4), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(bytes, bytes));
    }
    const bool bad_block = _mm_movemask_epi8(bad) != 0;
#else
    const bool bad_block = false;
#endif
    // The rest one pair at a time; any invalid digit sets the high bits of `rest_bad`.
    std::uint8_t rest_bad = 0;
    for (; i < n; ++i) {
        const std::uint8_t hi = kDigitValues[in[2 * i]];
        const std::uint8_t lo = kDigitValues[in[2 * i + 1]];
        rest_bad |= hi | lo;
        dst[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
    }
    return !bad_block && (rest_bad & 0xf0) == 0;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    append_hex(out, bytes);
    return out;
}

std::string hex_prefixed(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 + bytes.size() * 2);
    out += "0x";
    append_hex(out, bytes);
    return out;
}

std::expected<void, HexError> hex_decode_into(std::string_view text, std::vector<std::uint8_t>& out,
                                              HexPrefix prefix) {
    // Every fault leaves the buffer empty, so no caller reads the previous text's bytes as these.
    auto fail = [&out](HexError error) {
        velmora_secret::wipe(out);
        out.clear();
        return std::unexpected(error);
    };
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
    } else if (prefix == HexPrefix::Required) {
        return fail(HexError{HexError::Kind::MissingPrefix, text.size()});
    }
    if (text.size() % 2 != 0) return fail(HexError{HexError::Kind::OddLength, text.size()});
    out.resize(text.size() / 2);
    // The whole text is decoded without a branch on the digits, any bad one only remembered: a
    // node's statements are long hex texts that are almost always well-formed. Where the bad
    // digit is is looked up afterwards.
    if (!decode_pairs(reinterpret_cast<const unsigned char*>(text.data()), out.data(),
                      out.size())) {
        std::size_t bad = 0;
        while (bad + 1 < text.size() && kDigitValues[static_cast<unsigned char>(text[bad])] != 0xff)
            ++bad;
        return fail(HexError{HexError::Kind::InvalidDigit, text.size(), bad, text[bad]});
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, HexError> hex_decode(std::string_view text,
                                                              HexPrefix prefix) {
    std::vector<std::uint8_t> out;
    if (auto decoded = hex_decode_into(text, out, prefix); !decoded)
        return std::unexpected(decoded.error());
    return out;
}

std::string describe(const HexError& error) {
    switch (error.kind) {
        case HexError::Kind::MissingPrefix:
            return "missing '0x' prefix";
        case HexError::Kind::OddLength:
            return "odd length (" + std::to_string(error.digits) + ")";
        case HexError::Kind::InvalidDigit:
            break;
    }
    const auto c = static_cast<unsigned char>(error.character);
    std::string shown =
        c >= 0x20 && c < 0x7f ? std::string(1, error.character) : "\\x" + hex(std::span(&c, 1));
    return "invalid digit '" + shown + "' at position " + std::to_string(error.position);
}

}  // namespace velmora_text
