#include "velmora_chain/statement_store/notification.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora_chain::statement_store {
namespace {

// Digit values by character; 0xff for anything else.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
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

}  // namespace

std::optional<std::vector<std::optional<std::string_view>>> statement_entries(
    const velmora_jsonrpc::Reader& reader) {
    for (auto pointer : kStatementPointers) {
        if (auto list = reader.strings_at(pointer)) return list;
    }
    return std::nullopt;
}

bool decode_hex_into(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* dst = out.data();
    const std::size_t n = out.size();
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
        const std::uint8_t hi = kHexValues[in[2 * i]];
        const std::uint8_t lo = kHexValues[in[2 * i + 1]];
        rest_bad |= hi | lo;
        dst[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
    }
    if (bad_block || (rest_bad & 0xf0) != 0) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace velmora_chain::statement_store
