#pragma once
// People-chain usernames, the raw storage keys of the username and consumer items, and the
// decoders of their values. Pure functions; every value decoded here comes from a node.
// Thread: pure. Secrets: none. Decoders read at most the bytes given, whatever a length claims.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora_encoding::identity {

using AccountId = std::array<std::uint8_t, 32>;

class IdentityError {
  public:
    // message() per kind.
    enum class Kind {
        TooLong,              // "username is too long: {value} bytes (max 32)"
        Empty,                // "username must not be empty"
        InvalidCharacter,     // "username contains invalid character: '{c}'" (escaped)
        InvalidDotPlacement,  // "username has invalid dot placement: {text}"
        InvalidResponse,      // "invalid response: {text}" (a node's value that does not decode)
        TooShort,             // "username too short: {value} bytes (minimum {minimum})"
        InvalidSuffix,        // "invalid suffix: {text}"
    };

    static IdentityError too_long(std::size_t length);
    static IdentityError empty();
    // `code`: the offending character's code point (a byte value, 0..255).
    static IdentityError invalid_character(std::uint32_t code);
    static IdentityError invalid_dot_placement(std::string reason);
    static IdentityError invalid_response(std::string text);
    static IdentityError too_short(std::size_t length, std::size_t minimum);
    static IdentityError invalid_suffix(std::string text);

    Kind kind() const noexcept { return kind_; }
    // InvalidDotPlacement: the reason; InvalidResponse, InvalidSuffix: the text.
    const std::string& text() const noexcept { return text_; }
    // TooLong, TooShort: the length; InvalidCharacter: the code point.
    std::size_t value() const noexcept { return value_; }
    std::size_t minimum() const noexcept { return minimum_; }

    // Returns: the kind's text (listed above), filled with its detail.
    std::string message() const;
    bool operator==(const IdentityError&) const = default;

  private:
    explicit IdentityError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::size_t value_ = 0;
    std::size_t minimum_ = 0;
};

template <class T>
using Result = std::expected<T, IdentityError>;

struct CredibilityPerson {
    std::array<std::uint8_t, 32> id{};
    std::uint64_t timestamp = 0;
    bool operator==(const CredibilityPerson&) const = default;
};
struct CredibilityLite {
    bool operator==(const CredibilityLite&) const = default;
};
using Credibility = std::variant<CredibilityLite, CredibilityPerson>;

struct ConsumerInfo {
    std::array<std::uint8_t, 65> identifier_key{};
    std::optional<std::string> full_username;
    std::string lite_username;
    Credibility credibility;
    bool operator==(const ConsumerInfo&) const = default;
};

// Lower-cases A-Z and checks the username rules; see IdentityError for what is refused.
// Errors, in this order: Empty, InvalidCharacter (NUL first, then anything but a-z, 0-9 and
// '.'), TooLong (over 32 bytes), InvalidDotPlacement ("leading dot", "trailing dot",
// "consecutive dots").
// Returns: the lower-cased username.
Result<std::string> normalize_username(std::string_view text);

// Returns: Twox128(pallet) ++ Twox128(item) ++ Blake2_128Concat(compact length ++ username);
// the pallet and item are Identity UsernameInfoOf and Resources UsernameOwnerOf. Never fails.
std::vector<std::uint8_t> username_info_of_key(std::span<const std::uint8_t> username);
std::vector<std::uint8_t> username_owner_of_key(std::span<const std::uint8_t> username);
// Returns: Twox128("Resources") ++ Twox128("Consumers") ++ Blake2_128Concat(account): 80 bytes.
std::vector<std::uint8_t> consumers_key(const AccountId& account);

// Returns: no owner for no bytes, else the first 32 bytes (the rest is ignored).
// Errors: InvalidResponse "UsernameOwnerOf truncated: expected 32 bytes, got {n}" and
// "UsernameInformation truncated: expected >= 32 bytes, got {n}" for 1 to 31 bytes.
Result<std::optional<AccountId>> decode_username_owner(std::span<const std::uint8_t> value);
Result<std::optional<AccountId>> decode_username_info_owner(std::span<const std::uint8_t> value);

// Identifier key (65), Option<full username>, lite username, Credibility (0 lite; 1 person:
// id (32) and u64 LE timestamp); trailing bytes are ignored. Errors: InvalidResponse ("empty
// data — storage slot absent", "truncated: …", "unknown Option tag 0x{} for full_username",
// "unknown Credibility variant tag: 0x{}", and those of decode_bounded_vec_utf8).
// Returns: the decoded record.
Result<ConsumerInfo> decode_consumer_info(std::span<const std::uint8_t> value);

// Returns: the n bytes at `position` (a view into `bytes`), which moves past them (and stays
// put on error).
// Errors: InvalidResponse "truncated: need {n} …", "byte offset overflow".
Result<std::span<const std::uint8_t>> read_fixed(std::span<const std::uint8_t> bytes,
                                                 std::size_t& position, std::size_t n);
// Returns: the text of a compact length (1- or 2-byte mode only) and that many bytes of UTF-8;
// `position` moves past them.
// Errors: InvalidResponse naming `field`: missing or truncated length, "unsupported compact
// mode 0b10|0b11 for {field}", truncated bytes, "{field} contains invalid UTF-8".
Result<std::string> decode_bounded_vec_utf8(std::span<const std::uint8_t> bytes,
                                            std::size_t& position, std::string_view field);

// Returns: unkeyed BLAKE2b with a 16-byte output.
std::array<std::uint8_t, 16> blake2_128(std::span<const std::uint8_t> bytes);
// Returns: "0x" and 64 lowercase hex digits.
std::string account_id_to_hex(const AccountId& account);

}  // namespace velmora_encoding::identity
