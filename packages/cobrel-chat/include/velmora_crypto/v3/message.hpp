#pragma once
// Direct-message records: one ChaCha20-Poly1305 ciphertext from one device to another over
// their pairwise session, signed by the sending device. The receiver accepts only the exact
// next sequence number: no window, no skipped keys.
//
// Thread: pure functions; the session is changed only through the caller's reference.
// Secrets: message keys live for one operation and are wiped after it.
// A failed encryption, verification or decryption leaves the session unchanged.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/v3/session.hpp"

namespace velmora_crypto::v3::message {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;
using identity::SignatureCheck;

struct DmMessageRecord {
    std::uint64_t version = 3;
    std::uint64_t kind = 0;
    Key32 room_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    Key32 recipient_xid{};
    std::string recipient_device_id;
    std::uint64_t epoch_id = 0;
    std::uint64_t sender_seq = 0;
    Bytes ciphertext;  // plaintext length + 16
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    std::optional<Signature64> signature;

    // Sizes and types only. Returns: the record, its signature unverified. Errors: InvalidEncoding
    // with the reader's message,
    // "{} must be 64 bytes, got {}", "{} must be 32 bytes, got {}".
    static std::expected<DmMessageRecord, ChatError> from_cbor_data(
        std::span<const std::uint8_t> bytes);
    bool operator==(const DmMessageRecord&) const = default;
};

// Returns: the dCBOR map, keys 0-11, and 12 when `include_signature` and the record is signed.
Bytes encode_dm_message_record(const DmMessageRecord& record, bool include_signature);
// Returns: the dCBOR map of keys 0-8, 10, 11: neither the ciphertext nor the signature.
Bytes dm_message_associated_data(const DmMessageRecord& record);
// Returns: the first 12 bytes of SHA-256(u32le 32 || sender_xid || u64le seq || u64le epoch).
std::array<std::uint8_t, 12> derive_v3_message_nonce(std::span<const std::uint8_t, 32> sender_xid,
                                                     std::uint64_t sender_seq,
                                                     std::uint64_t epoch_id);

// Encrypts at the session's next send position and advances it. Returns: the unsigned record.
// Errors: InvalidEnvelope "send sequence overflow", "session state generation overflow"
// (checked before anything changes); EncryptionFailed "v3 dm encrypt: {}".
std::expected<DmMessageRecord, ChatError> encrypt_unsigned_dm_message(
    session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at);
// As above, then signs keys 0-11 with the device seed. Returns: the signed record.
// Errors: as above.
std::expected<DmMessageRecord, ChatError> encrypt_dm_message(
    session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    std::uint64_t expires_at);

// Returns: valid, missing (no signature), or failed with the reason ("bad sender device signing
// key: …", "signature invalid: …").
SignatureCheck verify_dm_message_signature(const DmMessageRecord& record,
                                           std::span<const std::uint8_t, 32> sender_signing_key);
// Every check of a received record against the receiving session, the signature last.
// Errors: InvalidEnvelope "unsupported chat v3 message version {}", "… kind {}", "message
// {field} does not match session…", "message sender_seq {n} does not match expected {m}", the
// signature's failure text; InvalidSignature when the record carries none.
std::expected<void, ChatError> verify_dm_message_for_session(
    const session::DmSessionState& session, const DmMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_signing_key);
// Decrypts a verified record at the session's next receive position and advances it.
// Returns: the plaintext, in a plain vector the caller wipes if it must.
// Errors: InvalidEnvelope "receive sequence overflow", "session state generation overflow"
// (checked before anything changes); DecryptionFailed "v3 dm decrypt: {}".
std::expected<Bytes, ChatError> decrypt_verified_dm_message(session::DmSessionState& session,
                                                            const DmMessageRecord& record);

}  // namespace velmora_crypto::v3::message
