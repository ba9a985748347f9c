/*
 * Writes and reads SCALE compact integers. The statement store gets a full u32 codec with the
 * 5-byte mode, and the name-service keys get a length writer capped at 1073741823 that has no
 * 5-byte mode. The low two bits of the first byte pick the mode: 00 for 1 byte, 01 for 2 bytes, 10
 * for 4 bytes and 11 for a u32 in the next four bytes.
 */
#include "velmora_encoding/dotns.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_scale/scale.hpp"

namespace velmora_encoding {
namespace {

using velmora_scale::put_le;

// Reads `count` bytes little-endian starting at `from`. The caller must already have checked that
// those bytes exist.
std::uint32_t get_le(std::span<const std::uint8_t> bytes, std::size_t from, int count) {
    std::uint32_t word = 0;
    for (int i = 0; i < count; ++i)
        word |= static_cast<std::uint32_t>(bytes[from + i]) << (8 * i);
    return word;
}

}  // namespace

namespace statement_store {

std::vector<std::uint8_t> encode_compact_u32(std::uint32_t value) {
    std::vector<std::uint8_t> out;
    if (value < (1u << 6)) {
        out.push_back(static_cast<std::uint8_t>(value << 2));
    } else if (value < (1u << 14)) {
        // For example, 300 becomes (300 << 2) | 1 = 1201 = 0x04B1, written as B1 04.
        put_le(out, (value << 2) | 0b01, 2);
    } else if (value < (1u << 30)) {
        put_le(out, (value << 2) | 0b10, 4);
    } else {
        // In the big mode, a first byte of 0b11 with its upper bits zero says that exactly four
        // value bytes follow.
        out.push_back(0b11);
        put_le(out, value, 4);
    }
    return out;
}

std::expected<CompactU32, std::string> decode_compact_u32(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(std::string("compact: empty"));
    switch (bytes[0] & 0b11) {
        case 0b00:
            return CompactU32{static_cast<std::uint32_t>(bytes[0] >> 2), 1};
        case 0b01:
            if (bytes.size() < 2) return std::unexpected(std::string("compact: truncated 2-byte"));
            // Non-shortest forms are accepted, so bytes 05 00 decode to 1 and take 2 bytes.
            return CompactU32{get_le(bytes, 0, 2) >> 2, 2};
        case 0b10:
            if (bytes.size() < 4) return std::unexpected(std::string("compact: truncated 4-byte"));
            return CompactU32{get_le(bytes, 0, 4) >> 2, 4};
        default:
            // The upper six bits of the first byte are not looked at.
            if (bytes.size() < 5) return std::unexpected(std::string("compact: truncated big"));
            return CompactU32{get_le(bytes, 1, 4), 5};
    }
}

}  // namespace statement_store

namespace dotns {

std::expected<void, std::string> scale_compact_len(std::vector<std::uint8_t>& out,
                                                   std::uint64_t length) {
    // 1073741823 is 2^30 - 1, the largest value the 4-byte mode can carry. Anything larger fails
    // before a byte is appended.
    if (length > 1073741823u) {
        return std::unexpected("compact encoding: value " + std::to_string(length) +
                               " is too large (max 1_073_741_823)");
    }
    const auto value = static_cast<std::uint32_t>(length);
    if (value < (1u << 6)) {
        out.push_back(static_cast<std::uint8_t>(value << 2));
    } else if (value < (1u << 14)) {
        put_le(out, (value << 2) | 0b01, 2);
    } else {
        put_le(out, (value << 2) | 0b10, 4);
    }
    return {};
}

}  // namespace dotns
}  // namespace velmora_encoding
