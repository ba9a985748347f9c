#pragma once
// Statement helpers in flat form (build a signing payload, have it signed elsewhere, assemble
// the statement), SCALE byte-string framing, and the flat form of a People-chain consumer record.
//
// Errors: MobileError of kind Crypto with the texts below. Thread: pure functions.
// Secrets: none (payloads, public keys and signatures).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora_encoding/identity.hpp"
#include "velmora_mobile/error.hpp"

namespace velmora_mobile {

struct MobileConsumerInfo {
    std::vector<std::uint8_t> identifier_key;
    std::optional<std::string> full_username;
    std::string lite_username;
    std::string credibility;              // "Person" or "Lite"
    std::vector<std::uint8_t> person_id;  // 32 bytes for a person, empty for a lite record
    std::uint64_t person_timestamp = 0;
    bool operator==(const MobileConsumerInfo&) const = default;
};

// Returns: the record in flat form.
MobileConsumerInfo consumer_info_to_mobile(const velmora_encoding::identity::ConsumerInfo& info);

// The field count (u32 little-endian, proof included) followed by the signing payload.
// `topics` holds the 32-byte topics back to back. Returns: the counted payload.
// Errors: "topics must be concatenated 32-byte chunks", "decryption_key must be 32 bytes, got
// {n}", "channel must be 32 bytes, got {n}", the statement encoder's text.
std::expected<std::vector<std::uint8_t>, MobileError> build_signing_payload_with_expiry(
    std::uint64_t expiry, const std::optional<std::vector<std::uint8_t>>& decryption_key,
    const std::optional<std::vector<std::uint8_t>>& channel, std::span<const std::uint8_t> topics,
    std::span<const std::uint8_t> data);
// Returns: the statement of a counted signing payload, its signer and the signature.
// Errors: "signing payload too short", "pubkey must be 32 bytes", "signature must be 64 bytes",
// the statement encoder's text.
std::expected<std::vector<std::uint8_t>, MobileError> assemble_statement(
    std::span<const std::uint8_t> counted_payload, std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature);

// Returns: Compact(length) ++ bytes.
std::vector<std::uint8_t> scale_encode_bytes(std::span<const std::uint8_t> bytes);
// Returns: the byte string the input begins with; bytes after it are ignored.
// Errors: "invalid SCALE compact prefix: {}", "data too short: declared {n} bytes but only {m}
// available after prefix" (checked before anything is copied).
std::expected<std::vector<std::uint8_t>, MobileError> scale_decode_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora_mobile
