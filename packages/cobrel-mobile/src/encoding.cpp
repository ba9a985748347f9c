/*
 * Encoding helpers for the statement store and identity data used by the mobile API. Signing a
 * statement is split in two steps. build_signing_payload_with_expiry returns the payload prefixed
 * by its field count as 4 little-endian bytes, and the caller signs it. assemble_statement then
 * reads that count back, strips the prefix, and joins payload, count, key and signature. The SCALE
 * helpers add or strip a compact length prefix.
 */
#include "velmora_mobile/encoding.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "velmora_encoding/statement_store.hpp"

namespace velmora_mobile {
namespace {

namespace ss = velmora_encoding::statement_store;

// Copies size() bytes into a 32-byte array without checking. build_signing_payload_with_expiry
// rejects any other size before calling it, and an empty optional stays empty.
std::optional<ss::Bytes32> fixed32(const std::optional<std::vector<std::uint8_t>>& bytes) {
    if (!bytes) return std::nullopt;
    ss::Bytes32 out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

MobileConsumerInfo consumer_info_to_mobile(const velmora_encoding::identity::ConsumerInfo& info) {
    MobileConsumerInfo out;
    out.identifier_key.assign(info.identifier_key.begin(), info.identifier_key.end());
    out.full_username = info.full_username;
    out.lite_username = info.lite_username;
    // Any credibility other than CredibilityPerson is reported as "Lite", leaving person_id and
    // person_timestamp at their defaults.
    if (const auto* person =
            std::get_if<velmora_encoding::identity::CredibilityPerson>(&info.credibility)) {
        out.credibility = "Person";
        out.person_id.assign(person->id.begin(), person->id.end());
        out.person_timestamp = person->timestamp;
    } else {
        out.credibility = "Lite";
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, MobileError> build_signing_payload_with_expiry(
    std::uint64_t expiry, const std::optional<std::vector<std::uint8_t>>& decryption_key,
    const std::optional<std::vector<std::uint8_t>>& channel, std::span<const std::uint8_t> topics,
    std::span<const std::uint8_t> data) {
    // Topics arrive as one flat buffer. For example, 64 bytes becomes two topics, an empty buffer
    // none, and 33 bytes is rejected.
    if (topics.size() % 32 != 0) {
        return std::unexpected(MobileError::crypto("topics must be concatenated 32-byte chunks"));
    }
    if (decryption_key && decryption_key->size() != 32) {
        return std::unexpected(MobileError::crypto("decryption_key must be 32 bytes, got " +
                                                   std::to_string(decryption_key->size())));
    }
    if (channel && channel->size() != 32) {
        return std::unexpected(MobileError::crypto("channel must be 32 bytes, got " +
                                                   std::to_string(channel->size())));
    }
    std::vector<ss::Topic> cut(topics.size() / 32);
    for (std::size_t i = 0; i < cut.size(); ++i)
        std::copy_n(topics.begin() + static_cast<std::ptrdiff_t>(i * 32), 32, cut[i].begin());
    auto payload = ss::build_signing_payload_with_expiry(fixed32(decryption_key), fixed32(channel),
                                                         expiry, cut, data);
    if (!payload) return std::unexpected(MobileError::crypto(payload.error()));
    // Prefixes the field count in little-endian order, so a count of 3 becomes 03 00 00 00 ahead
    // of the payload.
    std::vector<std::uint8_t> out(4 + payload->payload.size());
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(payload->field_count >> (8 * i));
    std::copy(payload->payload.begin(), payload->payload.end(), out.begin() + 4);
    return out;
}

std::expected<std::vector<std::uint8_t>, MobileError> assemble_statement(
    std::span<const std::uint8_t> counted_payload, std::span<const std::uint8_t> public_key,
    std::span<const std::uint8_t> signature) {
    if (counted_payload.size() < 4) {
        return std::unexpected(MobileError::crypto("signing payload too short"));
    }
    if (public_key.size() != 32) {
        return std::unexpected(MobileError::crypto("pubkey must be 32 bytes"));
    }
    if (signature.size() != 64) {
        return std::unexpected(MobileError::crypto("signature must be 64 bytes"));
    }
    std::uint32_t count = 0;
    // Reads the count back least significant byte first, undoing the prefix written by
    // build_signing_payload_with_expiry: 03 00 00 00 gives 3.
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | counted_payload[static_cast<std::size_t>(i)];
    ss::Bytes32 signer{};
    std::copy(public_key.begin(), public_key.end(), signer.begin());
    ss::Signature sig{};
    std::copy(signature.begin(), signature.end(), sig.begin());
    // Only the bytes after the 4-byte prefix are passed as the payload, together with the count
    // read from it.
    return ss::assemble_statement(counted_payload.subspan(4), count, signer, sig);
}

std::vector<std::uint8_t> scale_encode_bytes(std::span<const std::uint8_t> bytes) {
    // The length is written as a SCALE compact integer. A 3-byte input therefore gets the single
    // prefix byte 0x0c (3 shifted left by two) before the data.
    auto out = ss::encode_compact_u32(static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::expected<std::vector<std::uint8_t>, MobileError> scale_decode_bytes(
    std::span<const std::uint8_t> bytes) {
    auto prefix = ss::decode_compact_u32(bytes);
    if (!prefix) {
        return std::unexpected(
            MobileError::crypto("invalid SCALE compact prefix: " + prefix.error()));
    }
    // Compares the declared length with what follows the prefix. Extra trailing bytes are allowed
    // and ignored, so prefix 0x0c followed by five data bytes returns the first three.
    const std::size_t available = bytes.size() - prefix->consumed;
    if (available < prefix->value) {
        return std::unexpected(MobileError::crypto(
            "data too short: declared " + std::to_string(prefix->value) + " bytes but only " +
            std::to_string(available) + " available after prefix"));
    }
    auto start = bytes.begin() + static_cast<std::ptrdiff_t>(prefix->consumed);
    return std::vector<std::uint8_t>(start, start + prefix->value);
}

}  // namespace velmora_mobile
