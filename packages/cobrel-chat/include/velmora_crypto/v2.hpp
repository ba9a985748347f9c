#pragma once
// Second-generation chat: the compact binary codec of chat messages that phone applications also
// speak (compact lengths, little-endian integers, one-byte options), chat requests with their
// proof, the encrypted request wrapper, AES-256-GCM transport records and the request and
// session topics. Every failure is ChatError::InvalidEncoding unless stated otherwise.
// Thread: pure functions (the transport encoders draw their nonce from the system random
// source). Secrets: AES keys and shared secrets are only read; no copy is kept. Decoders read at
// most the bytes given and refuse trailing bytes.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora_crypto/error.hpp"

namespace velmora_crypto::v2 {

using Bytes = std::vector<std::uint8_t>;
using Topic = std::array<std::uint8_t, 32>;

// ---- primitives ----------------------------------------------------------------------------

// Writers append to `out`; they refuse only lengths of 2^32 or more.
// Errors: "{what} is too large for SCALE Compact<u32>".
std::expected<void, ChatError> encode_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
std::expected<void, ChatError> encode_string(Bytes& out, std::string_view text);
std::expected<void, ChatError> encode_vec_of_bytes(Bytes& out, const std::vector<Bytes>& items);

// A forward-only reader whose errors name the field being read. Each read returns the next field
// and moves past it. Errors: "v2 chat message truncated at {field}", "v2 chat message length
// overflow at {field}", "{field}: {compact reader's text}", "{field}: invalid utf-8: …"
// (read_string).
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

    std::expected<Bytes, ChatError> read_bytes(std::string_view field);
    // As read_bytes, as a view into the input.
    std::expected<std::span<const std::uint8_t>, ChatError> read_view(std::string_view field);
    std::expected<std::string, ChatError> read_string(std::string_view field);
    // Elements are read one by one, never reserved from the announced count.
    std::expected<std::vector<Bytes>, ChatError> read_vec_of_bytes(std::string_view field);
    std::expected<std::uint8_t, ChatError> read_u8(std::string_view field);
    std::expected<std::uint64_t, ChatError> read_u64(std::string_view field);
    // The next `n` bytes as they are.
    std::expected<Bytes, ChatError> read_fixed(std::size_t n, std::string_view field);
    // Errors: "v2 chat message has {n} trailing bytes" when bytes are left.
    std::expected<void, ChatError> finish() const;

    std::size_t position() const { return pos_; }

  private:
    std::expected<std::span<const std::uint8_t>, ChatError> take(std::size_t n,
                                                                 std::string_view field);
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// ---- chat messages -------------------------------------------------------------------------

struct V2RichText {
    std::optional<std::string> text;
    bool operator==(const V2RichText&) const = default;
};

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Amount1 {
    std::string amount;
    bool operator==(const Amount1&) const = default;
};
struct Amount2 {
    std::string amount;
    bool operator==(const Amount2&) const = default;
};
struct Empty3 {
    bool operator==(const Empty3&) const = default;
};
struct Reaction4 {
    std::string referenced_message_id, emoji;
    bool operator==(const Reaction4&) const = default;
};
struct Reaction5 {
    std::string referenced_message_id, emoji;
    bool operator==(const Reaction5&) const = default;
};
struct ReferencedRichText7 {
    std::string referenced_message_id;
    V2RichText rich_text;
    bool operator==(const ReferencedRichText7&) const = default;
};
struct Sdp8 {
    Bytes sdp;
    std::uint8_t purpose = 0;
    bool operator==(const Sdp8&) const = default;
};
struct OfferSdp9 {
    std::string offer_id;
    Bytes sdp;
    bool operator==(const OfferSdp9&) const = default;
};
struct OfferSdp10 {
    std::string offer_id;
    Bytes sdp;
    bool operator==(const OfferSdp10&) const = default;
};
struct OfferId11 {
    std::string offer_id;
    bool operator==(const OfferId11&) const = default;
};
struct ReferencedRichText12 {
    std::string referenced_message_id;
    V2RichText rich_text;
    bool operator==(const ReferencedRichText12&) const = default;
};
struct Empty13 {
    bool operator==(const Empty13&) const = default;
};
struct ChatAccepted {
    std::string request_id;
    bool operator==(const ChatAccepted&) const = default;
};
struct RichText {
    V2RichText rich_text;
    bool operator==(const RichText&) const = default;
};
struct CoinageSend {
    std::string total_value;
    std::vector<Bytes> coin_keys;
    bool operator==(const CoinageSend&) const = default;
};
// A version byte other than 0: nothing after it was read.
struct UnsupportedVersion {
    std::uint8_t version = 0;
    bool operator==(const UnsupportedVersion&) const = default;
};
// Content index 6 or above 16: nothing after it was read.
struct Unknown {
    std::uint8_t index = 0;
    bool operator==(const Unknown&) const = default;
};

using V2ChatMessageContent =
    std::variant<Text, Amount1, Amount2, Empty3, Reaction4, Reaction5, ReferencedRichText7, Sdp8,
                 OfferSdp9, OfferSdp10, OfferId11, ReferencedRichText12, Empty13, ChatAccepted,
                 RichText, CoinageSend, UnsupportedVersion, Unknown>;

struct V2ChatMessage {
    std::string message_id;
    std::uint64_t timestamp = 0;
    V2ChatMessageContent content;
    bool operator==(const V2ChatMessage&) const = default;
};

// Returns: the message; a version other than 0 or an unknown content index ends the read there
// (UnsupportedVersion, Unknown), without the trailing-bytes check. Errors: a field that does
// not decode, names the field; bytes left after a known content.
std::expected<V2ChatMessage, ChatError> decode_message(std::span<const std::uint8_t> bytes);
// Returns: the rich text at the cursor. Errors: those of the cursor, "invalid SCALE option for
// rich text…: {b}", "rich text attachments are not yet supported".
std::expected<V2RichText, ChatError> decode_rich_text(Cursor& cursor);
// Returns: the welcome text of a chat request: absent, or present without text, both give none.
// Errors: as decode_rich_text, "invalid SCALE option for welcome message: {b}".
std::expected<std::optional<std::string>, ChatError> decode_optional_rich_text(Cursor& cursor);

// Returns: the encoded message (version 0). Errors: those of the writers.
std::expected<Bytes, ChatError> encode_text_message(std::string_view message_id,
                                                    std::uint64_t timestamp, std::string_view text);
std::expected<Bytes, ChatError> encode_chat_accepted_message(std::string_view message_id,
                                                             std::uint64_t timestamp,
                                                             std::string_view request_id);
std::expected<Bytes, ChatError> encode_coinage_send_message(std::string_view message_id,
                                                            std::uint64_t timestamp,
                                                            std::string_view total_value,
                                                            const std::vector<Bytes>& coin_keys);

// ---- chat requests -------------------------------------------------------------------------

struct V2PushToken {
    Bytes push_token;
    std::uint8_t push_platform = 0;  // 0, 1 or 2
    bool operator==(const V2PushToken&) const = default;
};

struct V2ChatRequestMessage {
    std::string message_id;
    std::uint64_t timestamp = 0;
    std::optional<V2PushToken> push_token;
    std::optional<std::string> welcome_text;
    bool operator==(const V2ChatRequestMessage&) const = default;
};

struct V2ChatRequest {
    V2ChatRequestMessage message;
    Bytes proof_signature;  // 64 bytes
    Bytes proof_signer;     // 32 bytes, the requester's account id
    bool operator==(const V2ChatRequest&) const = default;
};

struct V2EncryptedChatRequest {
    Bytes encryption_pubkey;
    Bytes encrypted_request;
    bool operator==(const V2EncryptedChatRequest&) const = default;
};

// Returns: the encoded request message. Errors: those of the writers.
std::expected<Bytes, ChatError> encode_chat_request_message(
    std::string_view message_id, std::uint64_t timestamp,
    const std::optional<V2PushToken>& push_token, const std::optional<std::string>& welcome_text);
// Returns: the encoded request message followed by the acceptor's account id: what the
// requester signs. Errors: those of the writers.
std::expected<Bytes, ChatError> encode_chat_request_proof_payload(
    const V2ChatRequestMessage& message, std::span<const std::uint8_t, 32> acceptor_account_id);
// Returns: the encoded request with its proof. Errors: "chat request proof signature must be 64
// bytes, got {n}", "chat request proof signer must be 32 bytes, got {n}", those of the writers.
std::expected<Bytes, ChatError> encode_chat_request(const V2ChatRequest& request);
// Reads a request; the proof is carried, not checked. Returns: the request. Errors: "unsupported v2
// chat request version index {}", "unsupported chat request proof index {}", a field that does not
// decode, bytes left over.
std::expected<V2ChatRequest, ChatError> decode_chat_request(std::span<const std::uint8_t> bytes);
// Returns: the push token at the cursor, or none. Errors: those of the cursor, "invalid SCALE
// option for push token: {b}", "unsupported push platform {b}".
std::expected<std::optional<V2PushToken>, ChatError> decode_optional_push_token(Cursor& cursor);

// Returns: the encoded wrapper; the decoded one. Errors: those of the writers and the cursor,
// bytes left over.
std::expected<Bytes, ChatError> encode_encrypted_chat_request(const V2EncryptedChatRequest& r);
std::expected<V2EncryptedChatRequest, ChatError> decode_encrypted_chat_request(
    std::span<const std::uint8_t> bytes);

// ---- transport -----------------------------------------------------------------------------

struct TransportRequest {
    std::string request_id;
    std::vector<Bytes> messages;  // each an encoded chat message
    bool operator==(const TransportRequest&) const = default;
};
struct TransportResponse {
    std::string request_id;
    std::uint8_t response_code = 0;
    bool operator==(const TransportResponse&) const = default;
};
using V2Transport = std::variant<TransportRequest, TransportResponse>;

// Returns: one byte string holding a fresh random 12-byte nonce, then AES-256-GCM ciphertext and
// tag. Errors: those of the writers, "AES-GCM encryption failed" (InvalidEncoding too).
std::expected<Bytes, ChatError> encode_transport_request(std::span<const std::uint8_t, 32> aes_key,
                                                         std::string_view request_id,
                                                         const std::vector<Bytes>& messages);
std::expected<Bytes, ChatError> encode_transport_response(std::span<const std::uint8_t, 32> aes_key,
                                                          std::string_view request_id,
                                                          std::uint8_t response_code);
std::expected<Bytes, ChatError> encode_encrypted_transport_payload(
    std::span<const std::uint8_t, 32> aes_key, std::span<const std::uint8_t> plaintext);
// Opens a transport record under `aes_key`. Returns: the request or response. Errors: "ciphertext
// too short: {} bytes", "AES-GCM decryption failed" (wrong key or altered bytes), "unsupported v2
// transport kind {}", a field that does not decode, bytes left over (outside or inside the
// ciphertext).
std::expected<V2Transport, ChatError> decode_transport(std::span<const std::uint8_t> record,
                                                       std::span<const std::uint8_t, 32> aes_key);

// ---- topics --------------------------------------------------------------------------------

// Returns: the acceptor's request topics: the full one, and the one of a day (day as 8 LE
// bytes).
Topic chat_request_full_topic(std::span<const std::uint8_t, 32> acceptor_account_id);
Topic chat_request_day_topic(std::span<const std::uint8_t, 32> acceptor_account_id,
                             std::uint64_t day);
// Returns: requester ++ acceptor ++ "/" ++ requester extra ++ "/" ++ acceptor extra.
Bytes chat_request_session_id_params(std::span<const std::uint8_t, 32> requester_account_id,
                                     const std::optional<Bytes>& requester_extra,
                                     std::span<const std::uint8_t, 32> acceptor_account_id,
                                     const std::optional<Bytes>& acceptor_extra);
// Keyed BLAKE2b-256 (key = the shared secret) of "chat-request" ++ the session parameters;
// Returns: the topic. Errors: KeyDerivationFailed unless the shared secret is 32 bytes.
std::expected<Topic, ChatError> chat_request_session_topic(
    std::span<const std::uint8_t> shared_secret,
    std::span<const std::uint8_t, 32> requester_account_id,
    const std::optional<Bytes>& requester_extra,
    std::span<const std::uint8_t, 32> acceptor_account_id,
    const std::optional<Bytes>& acceptor_extra);

}  // namespace velmora_crypto::v2
