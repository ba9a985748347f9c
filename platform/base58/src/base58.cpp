/*
 * Converts between bytes and Base58 text by schoolbook base conversion. encode multiplies a
 * little-endian base-58 digit vector by 256 and adds each byte; decode multiplies a little-endian
 * byte vector by 58 and adds each digit. Leading zero bytes and leading '1' characters carry no
 * numeric value, so they are counted apart and mapped one to one. decode looks characters up in a
 * 256-entry table built at compile time and rejects over-long text before doing any work, which
 * keeps the quadratic loop bounded.
 */
#include "velmora_base58/base58.hpp"

#include <array>
#include <cstdio>

namespace velmora_base58 {
namespace {

// Each alphabet character maps to its index and every other byte stays -1, including '0', 'O', 'I'
// and 'l', which the alphabet leaves out.
constexpr std::array<std::int8_t, 256> make_digit_table() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kDigit = make_digit_table();

std::string describe_char(unsigned char c) {
    // Eight bytes hold either "'c'" or "\xNN" plus the terminating NUL.
    char buf[8];
    if (c >= 0x20 && c < 0x7f) {
        std::snprintf(buf, sizeof buf, "'%c'", c);
    } else {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
    }
    return buf;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;

    // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
    std::vector<std::uint8_t> digits;
    // For example, 32 bytes reserve 32*137/100+1 = 44 digits, enough for a value below 2^256.
    digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        std::uint32_t carry = bytes[i];
        for (auto& d : digits) {
            // A digit is at most 57, so digit*256 plus the small carry stays far below 2^32.
            carry += static_cast<std::uint32_t>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }

    // For example, {0,0,58}: zeros is 2, the digits of 58 are [0,1] least significant first, and
    // reversed they give "21", so the result is "1121".
    std::string out(zeros, '1');
    out.reserve(zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        out.push_back(kAlphabet[*it]);
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
    if (text.size() > kMaxDecodeLength) {
        return std::unexpected("text of " + std::to_string(text.size()) +
                               " characters is longer than " + std::to_string(kMaxDecodeLength));
    }
    std::size_t ones = 0;
    while (ones < text.size() && text[ones] == '1')
        ++ones;

    // Bytes, least significant first.
    std::vector<std::uint8_t> bytes;
    // 733/1000 approximates log(58)/log(256), the number of bytes per character.
    bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
    for (std::size_t i = ones; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int digit = kDigit[c];
        if (digit < 0) {
            // The position counts from the start of the text, leading '1's included.
            return std::unexpected("invalid character " + describe_char(c) + " at position " +
                                   std::to_string(i));
        }
        std::uint32_t carry = static_cast<std::uint32_t>(digit);
        for (auto& b : bytes) {
            carry += static_cast<std::uint32_t>(b) * 58;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        while (carry > 0) {
            bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
            carry >>= 8;
        }
    }

    // Empty text gives an empty vector, and "111" gives three zero bytes.
    std::vector<std::uint8_t> out(ones, 0);
    out.reserve(ones + bytes.size());
    out.insert(out.end(), bytes.rbegin(), bytes.rend());
    return out;
}

}  // namespace velmora_base58
