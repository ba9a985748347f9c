#pragma once
// Base58 with the Bitcoin alphabet, no checksum: each leading zero byte is one leading '1'.
// Thread: pure functions. Secrets: none (addresses and public keys).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_base58 {

inline constexpr std::string_view kAlphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Returns: the text (quadratic in the length, like decoding).
std::string encode(std::span<const std::uint8_t> bytes);

// Longest text decode() reads. Decoding takes time quadratic in the length, and no text this
// system reads (addresses, keys) comes near it.
inline constexpr std::size_t kMaxDecodeLength = 1024;

// Returns: the bytes. Errors: a description naming the first character outside the alphabet and its
// position, e.g. "invalid character '0' at position 3" (non-printable characters shown as \xNN),
// or, before decoding anything, "text of {n} characters is longer than 1024" for a longer text.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace velmora_base58
