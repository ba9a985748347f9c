/*
 * Encodes 32-byte accounts as SS58 addresses and decodes them back. The payload is a one- or
 * two-byte network prefix, the account, and a two-byte checksum taken from BLAKE2b-512 over a
 * fixed context string plus the prefix and account. Base58 turns that payload into text. Decoding
 * checks length, base58, payload size, prefix form and checksum in that order, and returns the
 * account with its prefix.
 */
#include "velmora_encoding/ss58.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "velmora_base58/base58.hpp"
#include "velmora_blake2b/blake2b.hpp"

namespace velmora_encoding::ss58 {
namespace {

constexpr std::string_view kChecksumContext = "SS58PRE";

// First two bytes of BLAKE2b-512("SS58PRE" ++ prefix bytes ++ account).
std::array<std::uint8_t, 2> checksum(std::span<const std::uint8_t> prefix_and_account) {
    std::vector<std::uint8_t> input(kChecksumContext.begin(), kChecksumContext.end());
    input.insert(input.end(), prefix_and_account.begin(), prefix_and_account.end());
    std::array<std::uint8_t, 64> hash;
    velmora_blake2b::blake2b(hash, {}, input);
    return {hash[0], hash[1]};
}

}  // namespace

std::string Ss58Error::message() const {
    switch (kind_) {
        case Kind::Empty:
            return "address is empty";
        case Kind::InvalidBase58:
            return "invalid base58: " + text_;
        case Kind::PayloadTooShort:
            return "payload too short: " + std::to_string(length_) + " bytes (need at least 35)";
        case Kind::ChecksumMismatch:
            return "checksum mismatch";
        case Kind::TooLong:
            return "address too long: " + std::to_string(length_) + " characters (at most " +
                   std::to_string(kMaxAddressLength) + ")";
        case Kind::InvalidCanaryPrefix: {
            char buf[8];
            // Two hex digits plus the terminator fit in eight bytes.
            std::snprintf(buf, sizeof buf, "%02x", byte_);
            return std::string("invalid canary prefix byte: 0x") + buf;
        }
    }
    return {};
}

std::string encode_ss58_address(const AccountId& account, Ss58Prefix prefix) {
    const std::uint16_t p = prefix.value();
    std::vector<std::uint8_t> payload;
    payload.reserve(2 + account.size() + 2);
    // Prefixes 0..63 fit one byte; larger ones take two. For 69 (0x45) the first byte is (0x44 >>
    // 2) | 0x40 = 0x51 and the second is 0 | (1 << 6) = 0x40.
    if (p < 64) {
        payload.push_back(static_cast<std::uint8_t>(p));
    } else {
        payload.push_back(static_cast<std::uint8_t>(((p & 0xfc) >> 2) | 0x40));
        payload.push_back(static_cast<std::uint8_t>((p >> 8) | ((p & 0x03) << 6)));
    }
    payload.insert(payload.end(), account.begin(), account.end());
    const auto sum = checksum(payload);
    payload.insert(payload.end(), sum.begin(), sum.end());
    return velmora_base58::encode(payload);
}

std::expected<DecodedAddress, Ss58Error> decode_ss58_address(std::string_view address) {
    if (address.empty()) return std::unexpected(Ss58Error::empty());
    if (address.size() > kMaxAddressLength)
        return std::unexpected(Ss58Error::too_long(address.size()));
    auto decoded = velmora_base58::decode(address);
    if (!decoded) return std::unexpected(Ss58Error::invalid_base58(std::move(decoded.error())));
    const std::vector<std::uint8_t>& bytes = *decoded;
    // 35 bytes is the smallest whole payload: one prefix byte, 32 account bytes and two checksum
    // bytes.
    if (bytes.size() < 35) return std::unexpected(Ss58Error::payload_too_short(bytes.size()));

    std::size_t prefix_len;
    std::uint16_t prefix;
    const std::uint8_t b = bytes[0];
    if (b < 64) {
        prefix_len = 1;
        prefix = b;
    } else if (b < 128) {
        // Two prefix bytes leave a 35-byte payload one byte short of its checksum.
        if (bytes.size() == 35) return std::unexpected(Ss58Error::payload_too_short(35));
        prefix_len = 2;
        const std::uint8_t second = bytes[1];
        // Reverses the encoder's bit packing: 0x51 0x40 gives (0x144 & 0xff) | 1 | 0 = 0x45, that
        // is 69.
        prefix =
            static_cast<std::uint16_t>(((b << 2) & 0xff) | (second >> 6) | ((second & 0x3f) << 8));
    } else {
        // A first byte of 128 or more is not a valid prefix form.
        return std::unexpected(Ss58Error::invalid_canary_prefix(b));
    }

    const std::size_t body = prefix_len + 32;
    // The checksum covers the prefix and account; bytes past the two checksum bytes are not
    // examined.
    const auto sum = checksum(std::span(bytes).first(body));
    if (bytes[body] != sum[0] || bytes[body + 1] != sum[1]) {
        return std::unexpected(Ss58Error::checksum_mismatch());
    }
    DecodedAddress out{{}, prefix};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(prefix_len), 32, out.account.begin());
    return out;
}

}  // namespace velmora_encoding::ss58
