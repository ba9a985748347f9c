#pragma once
// SS58 account addresses: Base58 of prefix (1 or 2 bytes), 32-byte account, 2 checksum bytes.
// Thread: pure functions. Secrets: none.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_encoding::ss58 {

using AccountId = std::array<std::uint8_t, 32>;

// A network prefix the address format can carry: 0 to 16383. A literal is checked when the
// program is compiled (`encode_ss58_address(account, 42)`); a value known only at run time
// goes through `Ss58Prefix::from`.
class Ss58Prefix {
  public:
    static constexpr std::uint16_t kMax = 16383;

    consteval Ss58Prefix(std::uint16_t value) : value_(value) {  // NOLINT: implicit on purpose
        if (value > kMax) throw "SS58 prefix out of range (max 16383)";
    }
    // Returns: the prefix, or nullopt above kMax.
    static constexpr std::optional<Ss58Prefix> from(std::uint16_t value) noexcept {
        if (value > kMax) return std::nullopt;
        return Ss58Prefix(Checked{}, value);
    }
    constexpr std::uint16_t value() const noexcept { return value_; }

  private:
    struct Checked {};
    constexpr Ss58Prefix(Checked, std::uint16_t value) noexcept : value_(value) {}
    std::uint16_t value_;
};

class Ss58Error {
  public:
    // message() per kind.
    enum class Kind {
        Empty,                // "address is empty"
        InvalidBase58,        // "invalid base58: {text}"
        PayloadTooShort,      // "payload too short: {length} bytes (need at least 35)"
        ChecksumMismatch,     // "checksum mismatch"
        InvalidCanaryPrefix,  // "invalid canary prefix byte: 0x{byte}" (first byte 128 or more)
        TooLong,              // "address too long: {length} characters (at most 128)"
    };

    static Ss58Error empty() { return Ss58Error(Kind::Empty); }
    static Ss58Error invalid_base58(std::string description) {
        Ss58Error e(Kind::InvalidBase58);
        e.text_ = std::move(description);
        return e;
    }
    static Ss58Error payload_too_short(std::size_t length) {
        Ss58Error e(Kind::PayloadTooShort);
        e.length_ = length;
        return e;
    }
    static Ss58Error checksum_mismatch() { return Ss58Error(Kind::ChecksumMismatch); }
    static Ss58Error too_long(std::size_t length) {
        Ss58Error e(Kind::TooLong);
        e.length_ = length;
        return e;
    }
    static Ss58Error invalid_canary_prefix(std::uint8_t byte) {
        Ss58Error e(Kind::InvalidCanaryPrefix);
        e.byte_ = byte;
        return e;
    }

    Kind kind() const noexcept { return kind_; }
    // InvalidBase58: the Base58 decoder's description.
    const std::string& text() const noexcept { return text_; }
    // PayloadTooShort: the decoded length. TooLong: the text's length.
    std::size_t length() const noexcept { return length_; }
    // InvalidCanaryPrefix: the first payload byte.
    std::uint8_t byte() const noexcept { return byte_; }

    // Returns: the kind's text (listed above), filled with its detail.
    std::string message() const;

    bool operator==(const Ss58Error&) const = default;

  private:
    explicit Ss58Error(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::size_t length_ = 0;
    std::uint8_t byte_ = 0;
};

struct DecodedAddress {
    AccountId account;
    std::uint16_t prefix;
    bool operator==(const DecodedAddress&) const = default;
};

// Returns: the address text; prefixes below 64 take one byte, the others two. Never fails.
std::string encode_ss58_address(const AccountId& account, Ss58Prefix prefix);

// Longest address text decode_ss58_address reads: a valid address has at most 50 characters
// (36 bytes); the slack leaves room for the ignored bytes after the checksum.
inline constexpr std::size_t kMaxAddressLength = 128;

// Accepts the one- and two-byte prefix forms; bytes after the checksum are ignored. A text
// longer than kMaxAddressLength is refused (TooLong) before it is decoded.
// Errors, checked in this order: Empty, TooLong, InvalidBase58, PayloadTooShort (also a
// two-byte prefix with 35 bytes), InvalidCanaryPrefix, ChecksumMismatch.
// Returns: the account and its prefix (0 to 16383). Work and memory are bounded by the length
// check before decoding.
std::expected<DecodedAddress, Ss58Error> decode_ss58_address(std::string_view address);

}  // namespace velmora_encoding::ss58
