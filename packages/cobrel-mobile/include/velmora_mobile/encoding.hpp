#pragma once
// Statement helpers in flat form (build a signing payload, have it signed elsewhere, assemble
// the statement), SCALE byte-string framing, and the flat form of a People-chain consumer record.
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

MobileConsumerInfo consumer_info_to_mobile(const velmora_encoding::identity::ConsumerInfo& info);

// The field count (u32 little-endian, proof included) followed by the signing payload.
// `topics` holds the 32-byte topics back to back.
std::expected<std::vector<std::uint8_t>, MobileError> build_signing_payload_with_expiry(
    std::uint64_t expiry, const std::optional<std::vector<std::uint8_t>>& decryption_key,
    const std::optional<std::vector<std::uint8_t>>& channel, std::span<const std::uint8_t> topics,
    std::span<const std::uint8_t> data);
// The statement of a counted signing payload, its signer and the signature.
std::expected<std::vector<std::uint8_t>, MobileError> assemble_statement(
    std::span<const std::uint8_t> counted_payload, std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature);

std::vector<std::uint8_t> scale_encode_bytes(std::span<const std::uint8_t> bytes);
// The byte string the input begins with; bytes after it are ignored.
std::expected<std::vector<std::uint8_t>, MobileError> scale_decode_bytes(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora_mobile
