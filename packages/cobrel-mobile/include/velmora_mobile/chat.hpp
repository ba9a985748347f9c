#pragma once
// The facade's chat engine: flat, stateless access to the first- and second-generation chat
// cryptography. Every failure is MobileError::Crypto; chat-package errors keep their text.
// Sizes are checked before anything else, with the texts "{name} must be 32 bytes" (or 64 for
// signatures); every other error is the chat package's for the same operation.
// Thread: the engine holds no state; any number of threads may use one.
// Secrets: keys come in and go out as plain vectors; wiping them is the caller's job.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora_crypto/envelope.hpp"
#include "velmora_crypto/v2.hpp"
#include "velmora_mobile/error.hpp"

namespace velmora_mobile {

using Bytes = std::vector<std::uint8_t>;

struct MobileCausalParent {
    Bytes sender;
    std::uint64_t seq = 0;
    bool operator==(const MobileCausalParent&) const = default;
};

struct MobileChatEnvelope {
    Bytes envelope_id;
    Bytes room_id;
    Bytes sender_id;
    std::uint64_t sender_seq = 0;
    Bytes prev_sender_hash;
    std::vector<MobileCausalParent> causal_parents;
    std::uint64_t epoch = 0;
    std::uint64_t opaque_7 = 0;
    Bytes ciphertext;
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    Bytes signature;
    bool operator==(const MobileChatEnvelope&) const = default;
};

// Returns: the same envelope in the other form, field by field (nothing is checked).
MobileChatEnvelope envelope_to_mobile(const velmora_crypto::envelope::ChatEnvelope& envelope);
velmora_crypto::envelope::ChatEnvelope mobile_to_envelope(const MobileChatEnvelope& envelope);

struct MobileV2ReactionContent {
    std::string referenced_message_id;
    std::string emoji;
    bool operator==(const MobileV2ReactionContent&) const = default;
};

struct MobileV2CoinageSendContent {
    std::string total_value;
    std::vector<Bytes> coin_keys;
    bool operator==(const MobileV2CoinageSendContent&) const = default;
};

// One kind per content index, in wire order; rich texts carry attachments, always absent.
struct MobileV2ChatMessageContent {
    enum class Kind {
        Text,
        Amount1,
        Amount2,
        Empty3,
        Reaction4,
        Reaction5,
        ReferencedRichText7,
        Sdp8,
        OfferSdp9,
        OfferSdp10,
        OfferId11,
        ReferencedRichText12,
        Empty13,
        ChatAccepted,
        RichText,
        CoinageSend,
        UnsupportedVersion,
        Unknown,
    };
    Kind kind = Kind::Empty3;
    std::string text;                               // Text
    std::string amount;                             // Amount1, Amount2
    MobileV2ReactionContent reaction;               // Reaction4, Reaction5
    std::string referenced_message_id;              // ReferencedRichText7, 12
    std::optional<std::string> rich_text;           // ReferencedRichText7, 12, RichText
    std::optional<std::vector<Bytes>> attachments;  // always absent after decoding
    Bytes sdp;                                      // Sdp8, OfferSdp9, OfferSdp10
    std::uint8_t purpose = 0;                       // Sdp8
    std::string offer_id;                           // OfferSdp9, OfferSdp10, OfferId11
    std::string request_id;                         // ChatAccepted
    MobileV2CoinageSendContent coinage_send;        // CoinageSend
    std::uint8_t version = 0;                       // UnsupportedVersion
    std::uint8_t index = 0;                         // Unknown
    bool operator==(const MobileV2ChatMessageContent&) const = default;
};

struct MobileV2ChatMessage {
    std::string message_id;
    std::uint64_t timestamp = 0;
    MobileV2ChatMessageContent content;
    bool operator==(const MobileV2ChatMessage&) const = default;
};

struct MobileV2ChatRequest {
    std::string message_id;
    std::uint64_t timestamp = 0;
    std::optional<Bytes> push_token;
    std::uint8_t push_platform = 3;  // 3 when there is no push token
    std::optional<std::string> welcome_text;
    Bytes proof_signature;
    Bytes proof_signer;
    bool operator==(const MobileV2ChatRequest&) const = default;
};

// (push_token, push_platform)
using MobilePush = std::optional<std::pair<Bytes, std::uint8_t>>;

class MobileChatEngine {
  public:
    // Unix second 2025-11-15T00:00:00Z; a chat-request day lasts 86400 seconds.
    static constexpr std::uint64_t kV2Epoch = 1763164800;

    // ---- first generation ----
    // Returns: the 32-byte key of one message (a secret, in a plain vector).
    // Errors: "epoch key must be 32 bytes", then the chat package's.
    std::expected<Bytes, MobileError> derive_message_key(std::span<const std::uint8_t> epoch_key,
                                                         std::span<const std::uint8_t> sender_id,
                                                         std::uint64_t sender_seq,
                                                         std::uint64_t epoch) const;
    // Returns: the ciphertext and tag. Errors: "message key must be 32 bytes", the chat package's.
    std::expected<Bytes, MobileError> chat_encrypt(std::span<const std::uint8_t> message_key,
                                                   std::span<const std::uint8_t> sender_id,
                                                   std::uint64_t sender_seq, std::uint64_t epoch,
                                                   std::span<const std::uint8_t> plaintext) const;
    // Returns: the plaintext. Errors: "message key must be 32 bytes", the chat package's (also
    // for a wrong key, sender, sequence or epoch, or altered bytes).
    std::expected<Bytes, MobileError> chat_decrypt(std::span<const std::uint8_t> message_key,
                                                   std::span<const std::uint8_t> sender_id,
                                                   std::uint64_t sender_seq, std::uint64_t epoch,
                                                   std::span<const std::uint8_t> ciphertext) const;
    // Returns: the encoded envelope; the decoded one (signature unchecked).
    // Errors: those of ChatEnvelope::encode and ChatEnvelope::decode.
    std::expected<Bytes, MobileError> encode_envelope(const MobileChatEnvelope& envelope) const;
    std::expected<MobileChatEnvelope, MobileError> decode_envelope(
        std::span<const std::uint8_t> bytes) const;
    // Returns: the bytes an envelope's signature covers (every field but the signature).
    Bytes envelope_signable_bytes(const MobileChatEnvelope& envelope) const;
    // Returns: a copy of the envelope carrying `signature` (not checked here).
    // Errors: "signature must be 64 bytes".
    std::expected<MobileChatEnvelope, MobileError> attach_envelope_signature(
        const MobileChatEnvelope& envelope, std::span<const std::uint8_t> signature) const;
    // Returns: true when the Ed25519 signature verifies, false when it does not.
    // Errors: "verifying key must be 32 bytes", "invalid verifying key: {}" (not a curve
    // point), and the envelope's other faults (a malformed field, for one).
    std::expected<bool, MobileError> verify_envelope(
        const MobileChatEnvelope& envelope, std::span<const std::uint8_t> verifying_key) const;
    // Returns: whether the sr25519 signature (context "substrate") verifies.
    // Errors: "public_key must be 32 bytes", "signature must be 64 bytes", "invalid sr25519
    // public key" (no Ristretto point), "invalid sr25519 signature" (marker bit unset or s not
    // canonical): a malformed signature is an error, not false.
    std::expected<bool, MobileError> verify_sr25519(std::span<const std::uint8_t> message,
                                                    std::span<const std::uint8_t> signature,
                                                    std::span<const std::uint8_t> public_key) const;

    // ---- second generation ----
    // Returns: whole days since kV2Epoch. Errors: "timestamp is before v2 chat protocol epoch".
    std::expected<std::uint64_t, MobileError> v2_chat_request_day(std::uint64_t unix_seconds) const;
    // Returns: the 32-byte topic. Errors: "acceptor_account_id must be 32 bytes".
    std::expected<Bytes, MobileError> v2_chat_request_full_topic(
        std::span<const std::uint8_t> acceptor_account_id) const;
    // Returns: the 32-byte topic of one day. Errors: "acceptor_account_id must be 32 bytes".
    std::expected<Bytes, MobileError> v2_chat_request_day_topic(
        std::span<const std::uint8_t> acceptor_account_id, std::uint64_t day) const;
    // Returns: the 32-byte session topic. Errors: "requester_account_id must be 32 bytes",
    // "acceptor_account_id must be 32 bytes", the chat package's. Secrets: `shared_secret` is
    // only read.
    std::expected<Bytes, MobileError> v2_chat_request_session_topic(
        std::span<const std::uint8_t> shared_secret,
        std::span<const std::uint8_t> requester_account_id,
        const std::optional<Bytes>& requester_extra,
        std::span<const std::uint8_t> acceptor_account_id,
        const std::optional<Bytes>& acceptor_extra) const;
    // The message codec. Returns: the encoded message; the decoded one. Errors: the chat
    // package's (field too long, malformed bytes, trailing
    // bytes).
    std::expected<Bytes, MobileError> v2_encode_text_message(std::string_view message_id,
                                                             std::uint64_t timestamp,
                                                             std::string_view text) const;
    std::expected<Bytes, MobileError> v2_encode_chat_accepted_message(
        std::string_view message_id, std::uint64_t timestamp, std::string_view request_id) const;
    std::expected<Bytes, MobileError> v2_encode_coinage_send_message(
        std::string_view message_id, std::uint64_t timestamp,
        const MobileV2CoinageSendContent& content) const;
    std::expected<MobileV2ChatMessage, MobileError> v2_decode_message(
        std::span<const std::uint8_t> bytes) const;
    // Returns: the bytes the requester signs for the acceptor.
    // Errors: "acceptor_account_id must be 32 bytes", the chat package's.
    std::expected<Bytes, MobileError> v2_encode_chat_request_proof_payload(
        std::string_view message_id, std::uint64_t timestamp, const MobilePush& push,
        const std::optional<std::string>& welcome_text,
        std::span<const std::uint8_t> acceptor_account_id) const;
    // The request codec and its encrypted wrapper; the proof is carried, not checked.
    // Returns: the encoded bytes; the decoded request. Errors: the chat package's.
    std::expected<Bytes, MobileError> v2_encode_chat_request(
        std::string_view message_id, std::uint64_t timestamp, const MobilePush& push,
        const std::optional<std::string>& welcome_text,
        std::span<const std::uint8_t> proof_signature,
        std::span<const std::uint8_t> proof_signer) const;
    std::expected<MobileV2ChatRequest, MobileError> v2_decode_chat_request(
        std::span<const std::uint8_t> bytes) const;
    std::expected<Bytes, MobileError> v2_encode_encrypted_chat_request(
        std::span<const std::uint8_t> encryption_pubkey,
        std::span<const std::uint8_t> encrypted_request) const;
    // Returns: (encryption public key, encrypted request). Errors: the chat package's.
    std::expected<std::pair<Bytes, Bytes>, MobileError> v2_decode_encrypted_chat_request(
        std::span<const std::uint8_t> bytes) const;
    // AES-256-GCM transport records under the session's AES key. Returns: the sealed record;
    // the opened request or response.
    // Errors: "aes_key must be 32 bytes", the chat package's (decryption failure among them).
    std::expected<Bytes, MobileError> v2_encode_transport_request(
        std::span<const std::uint8_t> aes_key, std::string_view request_id,
        const std::vector<Bytes>& messages) const;
    std::expected<Bytes, MobileError> v2_encode_transport_response(
        std::span<const std::uint8_t> aes_key, std::string_view request_id,
        std::uint8_t response_code) const;
    std::expected<velmora_crypto::v2::V2Transport, MobileError> v2_decode_transport(
        std::span<const std::uint8_t> aes_key, std::span<const std::uint8_t> payload) const;
};

}  // namespace velmora_mobile
