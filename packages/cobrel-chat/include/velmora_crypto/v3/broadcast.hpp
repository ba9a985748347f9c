#pragma once
// Third-generation broadcasts: sender-key chains (one per sending device and generation), the
// audience a chain is made for, the signed distribution that hands a chain to the audience
// through the sealed box, and the signed broadcast messages encrypted under the chain.
//
// Thread: pure functions; a state is changed only through the caller's reference.
// Secrets: chain keys and skipped message keys live in wiping buffers.
// Every failed receive leaves the state exactly as it was; a refused send too.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::v3::broadcast {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;
using identity::SignatureCheck;

// A receiver keeps at most this many skipped message keys, and steps at most this far ahead.
inline constexpr std::size_t kMaxSkippedMessageKeys = 2000;
inline constexpr std::uint64_t kMaxForwardJump = 25000;

struct SkippedKey {
    std::uint64_t seq = 0;
    velmora_secret::SecretArray<32> key;
};

struct BroadcastSenderKeyState {
    Key32 channel_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    std::uint64_t generation = 0;
    Key32 audience_hash{};
    std::uint64_t next_sender_seq = 0;
    velmora_secret::SecretArray<32> chain_key;  // of next_sender_seq
    std::map<std::uint64_t, velmora_secret::SecretArray<32>> skipped_message_keys;

    // Returns: the state from its parts (secrets copied into wiping buffers). Nothing is
    // checked; of a repeated sequence number the later pair wins.
    static BroadcastSenderKeyState from_parts(const Key32& channel_id, const Key32& sender_xid,
                                              std::string sender_device_id,
                                              std::uint64_t generation, const Key32& audience_hash,
                                              std::uint64_t next_sender_seq,
                                              std::span<const std::uint8_t, 32> chain_key,
                                              std::vector<SkippedKey> skipped);
    struct Parts {
        Key32 channel_id{};
        Key32 sender_xid{};
        std::string sender_device_id;
        std::uint64_t generation = 0;
        Key32 audience_hash{};
        std::uint64_t next_sender_seq = 0;
        velmora_secret::SecretArray<32> chain_key;
        std::vector<SkippedKey> skipped;  // ascending sequence number
    };
    // Returns: the parts (secrets cloned); a deep copy.
    Parts to_parts() const;
    BroadcastSenderKeyState clone() const;
};

struct BroadcastAudienceDevice {
    Key32 xid{};
    std::string device_id;
    Key32 agreement_public_key{};
    bool operator==(const BroadcastAudienceDevice&) const = default;
};

// Error: InvalidEnvelope "duplicate broadcast audience device {}" for the first repeated
// (xid, device_id) pair. Linear in the list (a hash set), whatever its order.
std::expected<void, ChatError> validate_audience_devices(
    std::span<const BroadcastAudienceDevice> audience);
// Returns: SHA-256 of the dCBOR array of {0: xid, 1: device_id, 2: key} maps in sorted order.
Key32 broadcast_audience_hash(std::span<const BroadcastAudienceDevice> audience);

// Returns: the message key of position `seq` (bound to the state's channel, sender and
// generation); the chain key after it (bound to channel and generation). Both come from the chain
// key held at `seq`. Errors: KeyDerivationFailed with the HKDF's text (only a broken library).
std::expected<velmora_secret::SecretArray<32>, ChatError> derive_message_key_material(
    const BroadcastSenderKeyState& state, std::uint64_t seq,
    std::span<const std::uint8_t, 32> chain_key);
std::expected<velmora_secret::SecretArray<32>, ChatError> derive_next_chain_key(
    const BroadcastSenderKeyState& state, std::uint64_t seq,
    std::span<const std::uint8_t, 32> chain_key);

// Moves the chain one step. Error: InvalidEnvelope "broadcast sender sequence overflow"
// (checked first: the state is not touched then).
std::expected<void, ChatError> advance_sender_key_state(BroadcastSenderKeyState& state);

// ---- distributions ----

struct BroadcastRecipientWrap {
    Key32 recipient_xid{};
    std::string recipient_device_id;
    Key32 recipient_agreement_public_key{};
    Key32 ephemeral_public_key{};
    Bytes wrapped_key;
    bool operator==(const BroadcastRecipientWrap&) const = default;
};

struct SenderKeyDistributionRecord {
    std::uint64_t version = 3;
    Key32 channel_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    std::uint64_t generation = 0;
    Key32 audience_hash{};
    Bytes ciphertext;
    std::vector<BroadcastRecipientWrap> recipient_wraps;
    std::uint64_t created_at = 0;
    std::optional<Signature64> signature;

    // Returns: the record, unverified. Errors: InvalidEncoding "sender-key distribution chunk
    // must be decoded as a chunk" (key
    // 10 or 11), the reader's message, "{} must be 32 bytes, got {}", "{} must be 64 bytes,
    // got {}".
    static std::expected<SenderKeyDistributionRecord, ChatError> from_cbor_data(
        std::span<const std::uint8_t> bytes);
    // Returns: the dCBOR map, keys 0-8, and 9 when signed.
    Bytes to_cbor_data() const;
    bool operator==(const SenderKeyDistributionRecord&) const = default;
};

// Returns: the dCBOR map, keys 0-8, and 9 when `include_signature` and the record is signed.
Bytes encode_distribution(const SenderKeyDistributionRecord& record, bool include_signature);

// Returns: the sealed payload that hands the chain on: the state's identity and its chain key
// (a secret, in a plain vector the caller wipes).
Bytes encode_sender_key_payload(const BroadcastSenderKeyState& state);
// Returns: a receiving state at sequence 0. Errors: InvalidEncoding with the reader's texts.
std::expected<BroadcastSenderKeyState, ChatError> decode_sender_key_payload(
    std::span<const std::uint8_t> bytes);

// Errors: "broadcast audience must not be empty", "duplicate broadcast audience device {}",
// "broadcast audience hash does not match sender-key state", and the sealed box's.
// Returns: the signed record, one wrap per audience device.
std::expected<SenderKeyDistributionRecord, ChatError> prepare_sender_key_distribution(
    const BroadcastSenderKeyState& state, std::span<const BroadcastAudienceDevice> audience,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    velmora_secret::RandomSource& random = velmora_secret::system_random());

// Returns: valid, missing, or failed with the reason.
SignatureCheck verify_distribution_record_signature(const SenderKeyDistributionRecord& record,
                                                    std::span<const std::uint8_t, 32> sender_key);
// Version, wraps present, wraps as an audience, audience hash, then the signature.
// Errors: InvalidEnvelope "unsupported sender-key distribution version {}", "sender-key
// distribution must include recipient wraps", those of validate_audience_devices, "sender-key
// distribution audience hash does not match recipient wraps", the signature's failure text;
// InvalidSignature when unsigned.
std::expected<void, ChatError> verify_distribution_signature(
    const SenderKeyDistributionRecord& record, std::span<const std::uint8_t, 32> sender_key);

// Verifies the record, opens this device's wrap and reads the handed-on chain.
// Returns: the receiving state. Errors: those of verify_distribution_signature,
// DecryptionFailed "no sender-key wrap for recipient device", the sealed box's, those of
// decode_sender_key_payload, InvalidEnvelope "sender-key payload does not match distribution
// metadata". Secrets: the opened payload is wiped before the call returns.
std::expected<BroadcastSenderKeyState, ChatError> accept_sender_key_distribution(
    const SenderKeyDistributionRecord& record, std::span<const std::uint8_t, 32> local_xid,
    std::string_view local_device_id, std::span<const std::uint8_t, 32> agreement_secret,
    std::span<const std::uint8_t, 32> agreement_public_key,
    std::span<const std::uint8_t, 32> sender_key);

// ---- messages ----

struct BroadcastMessageRecord {
    std::uint64_t version = 3;
    std::uint64_t kind = 0;
    Key32 channel_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    std::uint64_t generation = 0;
    std::uint64_t sender_seq = 0;
    Key32 audience_hash{};
    Bytes ciphertext;
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    std::optional<Signature64> signature;

    // Returns: keys 0-10, and 11 when signed: the published payload.
    Bytes to_cbor_data() const;
    // Returns: the record, unverified. Errors: InvalidEncoding with the reader's message, "{}
    // must be 32 bytes, got {}", "{} must be 64 bytes, got {}".
    static std::expected<BroadcastMessageRecord, ChatError> from_cbor_data(
        std::span<const std::uint8_t> bytes);
    bool operator==(const BroadcastMessageRecord&) const = default;
};

// Returns: keys 0-10, and 11 when `include_signature` and signed.
Bytes encode_message(const BroadcastMessageRecord& record, bool include_signature);
// Returns: keys 0-7, 9, 10: the associated data.
Bytes encode_message_metadata(const BroadcastMessageRecord& record);
// Returns: the first 12 bytes of SHA-256(channel_id || u64be generation || u64be sender_seq).
std::array<std::uint8_t, 12> derive_broadcast_nonce(std::span<const std::uint8_t, 32> channel_id,
                                                    std::uint64_t generation,
                                                    std::uint64_t sender_seq);

// Encrypts at the chain's next position and advances it; encrypt_broadcast_message also signs
// keys 0-10 with the device seed. Returns: the record. Errors: InvalidEnvelope "broadcast sender
// sequence overflow" (before anything changes), KeyDerivationFailed, EncryptionFailed with the
// AEAD's text.
std::expected<BroadcastMessageRecord, ChatError> prepare_unsigned_broadcast_message(
    BroadcastSenderKeyState& state, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at);
std::expected<BroadcastMessageRecord, ChatError> encrypt_broadcast_message(
    BroadcastSenderKeyState& state, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    std::uint64_t expires_at);

// Returns: the plaintext. Errors: DecryptionFailed with the AEAD's text.
std::expected<Bytes, ChatError> decrypt_with_associated_data(
    std::span<const std::uint8_t, 32> message_key, std::span<const std::uint8_t, 32> channel_id,
    std::uint64_t generation, std::uint64_t sender_seq, std::span<const std::uint8_t> aad,
    std::span<const std::uint8_t> ciphertext);

// Returns: valid, missing, or failed with the reason.
SignatureCheck verify_broadcast_message_signature(const BroadcastMessageRecord& record,
                                                  std::span<const std::uint8_t, 32> sender_key);
// Errors: InvalidEnvelope "unsupported chat v3 broadcast message version {}", "… kind {}",
// "broadcast message metadata does not match sender-key state", a sequence number already used
// and not skipped ("broadcast sender_seq {} was already received or skipped"), the signature's
// failure text; InvalidSignature when unsigned.
std::expected<void, ChatError> verify_broadcast_message_for_state(
    const BroadcastSenderKeyState& state, const BroadcastMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_key);
// Checks the record (signature included) before any key is derived, then runs the receiving
// step. Errors: those of the check, "broadcast sender_seq {} is too far ahead of expected {}",
// "broadcast sender sequence overflow", DecryptionFailed with the AEAD's text.
// Returns: the plaintext.
std::expected<Bytes, ChatError> decrypt_broadcast_message(
    BroadcastSenderKeyState& state, const BroadcastMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_key);

}  // namespace velmora_crypto::v3::broadcast
