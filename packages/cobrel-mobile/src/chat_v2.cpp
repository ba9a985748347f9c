/*
 * Adapts the velmora_crypto::v2 chat protocol to mobile types. It builds chat-request topics,
 * encodes and decodes v2 messages, chat requests and their encrypted wrappers, and seals or opens
 * transport payloads under a 32-byte AES key. Each v2 failure arrives as a ChatError, which lift
 * turns into a MobileError::crypto carrying only its message. A chat request is built in steps:
 * v2_encode_chat_request_proof_payload produces the bytes to sign, the caller signs them,
 * v2_encode_chat_request packs the same fields with the signature and signer, and
 * v2_encode_encrypted_chat_request wraps an encrypted form with its public key.
 */
#include <type_traits>

#include "velmora_mobile/chat.hpp"

namespace velmora_mobile {
namespace {

namespace v2 = velmora_crypto::v2;
using Kind = MobileV2ChatMessageContent::Kind;

std::unexpected<MobileError> crypto(std::string text) {
    return std::unexpected(MobileError::crypto(std::move(text)));
}

// Moves the value out on success. On failure the error's kind is dropped and only its message
// remains.
template <typename T>
std::expected<T, MobileError> lift(std::expected<T, velmora_crypto::ChatError>&& r) {
    if (!r) return crypto(r.error().message());
    return std::move(*r);
}

// Unchecked 32-byte view; every caller in this file checks for size 32 first.
std::span<const std::uint8_t, 32> fixed32(std::span<const std::uint8_t> bytes) {
    return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

Bytes topic_bytes(const v2::Topic& t) {
    return Bytes(t.begin(), t.end());
}

// An empty MobilePush yields no token. Otherwise first is the token and second the platform, the
// same order v2_decode_chat_request uses when filling them back.
std::optional<v2::V2PushToken> push_token(const MobilePush& push) {
    if (!push) return std::nullopt;
    return v2::V2PushToken{push->first, push->second};
}

// Each variant alternative sets kind and only the fields it carries. Fields belonging to other
// kinds keep their default values, so readers must switch on kind before reading them.
MobileV2ChatMessageContent to_mobile(const v2::V2ChatMessageContent& content) {
    MobileV2ChatMessageContent m;
    std::visit(
        [&m](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, v2::Text>) {
                m.kind = Kind::Text;
                m.text = c.text;
            } else if constexpr (std::is_same_v<T, v2::Amount1>) {
                // Amount1 and Amount2 share the amount field and differ only in kind. Reaction4
                // and Reaction5, OfferSdp9 and OfferSdp10, and the two ReferencedRichText kinds
                // pair up the same way.
                m.kind = Kind::Amount1;
                m.amount = c.amount;
            } else if constexpr (std::is_same_v<T, v2::Amount2>) {
                m.kind = Kind::Amount2;
                m.amount = c.amount;
            } else if constexpr (std::is_same_v<T, v2::Empty3>) {
                m.kind = Kind::Empty3;
            } else if constexpr (std::is_same_v<T, v2::Reaction4>) {
                m.kind = Kind::Reaction4;
                m.reaction = {c.referenced_message_id, c.emoji};
            } else if constexpr (std::is_same_v<T, v2::Reaction5>) {
                m.kind = Kind::Reaction5;
                m.reaction = {c.referenced_message_id, c.emoji};
            } else if constexpr (std::is_same_v<T, v2::ReferencedRichText7>) {
                m.kind = Kind::ReferencedRichText7;
                m.referenced_message_id = c.referenced_message_id;
                // Only rich_text.text is copied into the mobile rich_text field.
                m.rich_text = c.rich_text.text;
            } else if constexpr (std::is_same_v<T, v2::Sdp8>) {
                m.kind = Kind::Sdp8;
                m.sdp = c.sdp;
                m.purpose = c.purpose;
            } else if constexpr (std::is_same_v<T, v2::OfferSdp9>) {
                m.kind = Kind::OfferSdp9;
                m.offer_id = c.offer_id;
                m.sdp = c.sdp;
            } else if constexpr (std::is_same_v<T, v2::OfferSdp10>) {
                m.kind = Kind::OfferSdp10;
                m.offer_id = c.offer_id;
                m.sdp = c.sdp;
            } else if constexpr (std::is_same_v<T, v2::OfferId11>) {
                m.kind = Kind::OfferId11;
                m.offer_id = c.offer_id;
            } else if constexpr (std::is_same_v<T, v2::ReferencedRichText12>) {
                m.kind = Kind::ReferencedRichText12;
                m.referenced_message_id = c.referenced_message_id;
                m.rich_text = c.rich_text.text;
            } else if constexpr (std::is_same_v<T, v2::Empty13>) {
                m.kind = Kind::Empty13;
            } else if constexpr (std::is_same_v<T, v2::ChatAccepted>) {
                m.kind = Kind::ChatAccepted;
                m.request_id = c.request_id;
            } else if constexpr (std::is_same_v<T, v2::RichText>) {
                m.kind = Kind::RichText;
                m.rich_text = c.rich_text.text;
            } else if constexpr (std::is_same_v<T, v2::CoinageSend>) {
                m.kind = Kind::CoinageSend;
                m.coinage_send = {c.total_value, c.coin_keys};
            } else if constexpr (std::is_same_v<T, v2::UnsupportedVersion>) {
                m.kind = Kind::UnsupportedVersion;
                m.version = c.version;
            } else {
                // Compile-time guard: if v2 gains an alternative that is not handled above, it
                // lands here and the build fails instead of silently mapping to Unknown.
                static_assert(std::is_same_v<T, v2::Unknown>);
                m.kind = Kind::Unknown;
                m.index = c.index;
            }
        },
        content);
    return m;
}

}  // namespace

// Counts whole days since kV2Epoch by integer division. A timestamp exactly at kV2Epoch is day 0,
// and kV2Epoch + 90000 is day 1 because 90000 / 86400 rounds down. Anything earlier is an error
// rather than a wrapped-around unsigned value.
std::expected<std::uint64_t, MobileError> MobileChatEngine::v2_chat_request_day(
    std::uint64_t unix_seconds) const {
    if (unix_seconds < kV2Epoch) return crypto("timestamp is before v2 chat protocol epoch");
    return (unix_seconds - kV2Epoch) / 86400;
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_chat_request_full_topic(
    std::span<const std::uint8_t> acceptor_account_id) const {
    if (acceptor_account_id.size() != 32) return crypto("acceptor_account_id must be 32 bytes");
    // The topic is copied out of its v2 type into plain bytes, so the mobile layer sees one Bytes
    // type for every topic.
    return topic_bytes(v2::chat_request_full_topic(fixed32(acceptor_account_id)));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_chat_request_day_topic(
    std::span<const std::uint8_t> acceptor_account_id, std::uint64_t day) const {
    if (acceptor_account_id.size() != 32) return crypto("acceptor_account_id must be 32 bytes");
    // Uses the same acceptor check as the full topic. day is not validated here;
    // v2_chat_request_day yields values of this form.
    return topic_bytes(v2::chat_request_day_topic(fixed32(acceptor_account_id), day));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_chat_request_session_topic(
    std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> requester_account_id,
    const std::optional<Bytes>& requester_extra, std::span<const std::uint8_t> acceptor_account_id,
    const std::optional<Bytes>& acceptor_extra) const {
    // Both account ids are checked. shared_secret and the two optional extras go to v2 with no
    // length rule here.
    if (requester_account_id.size() != 32) return crypto("requester_account_id must be 32 bytes");
    if (acceptor_account_id.size() != 32) return crypto("acceptor_account_id must be 32 bytes");
    auto topic = lift(v2::chat_request_session_topic(shared_secret, fixed32(requester_account_id),
                                                     requester_extra, fixed32(acceptor_account_id),
                                                     acceptor_extra));
    // The error is already a MobileError after lift, so it is forwarded as is.
    if (!topic) return std::unexpected(std::move(topic.error()));
    return topic_bytes(*topic);
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_text_message(
    std::string_view message_id, std::uint64_t timestamp, std::string_view text) const {
    // Pure pass-through: encoding errors come only from v2 and arrive via lift.
    return lift(v2::encode_text_message(message_id, timestamp, text));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_chat_accepted_message(
    std::string_view message_id, std::uint64_t timestamp, std::string_view request_id) const {
    return lift(v2::encode_chat_accepted_message(message_id, timestamp, request_id));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_coinage_send_message(
    std::string_view message_id, std::uint64_t timestamp,
    const MobileV2CoinageSendContent& content) const {
    return lift(v2::encode_coinage_send_message(message_id, timestamp, content.total_value,
                                                content.coin_keys));
}

std::expected<MobileV2ChatMessage, MobileError> MobileChatEngine::v2_decode_message(
    std::span<const std::uint8_t> bytes) const {
    auto m = lift(v2::decode_message(bytes));
    if (!m) return std::unexpected(std::move(m.error()));
    // message_id is moved out of the decoded result, which is not used afterwards. The content
    // variant is flattened by to_mobile.
    return MobileV2ChatMessage{std::move(m->message_id), m->timestamp, to_mobile(m->content)};
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_chat_request_proof_payload(
    std::string_view message_id, std::uint64_t timestamp, const MobilePush& push,
    const std::optional<std::string>& welcome_text,
    std::span<const std::uint8_t> acceptor_account_id) const {
    // The acceptor id enters only this proof payload. v2_encode_chat_request takes no acceptor, so
    // whoever checks the proof must supply the same id themselves.
    if (acceptor_account_id.size() != 32) return crypto("acceptor_account_id must be 32 bytes");
    const v2::V2ChatRequestMessage message{std::string(message_id), timestamp, push_token(push),
                                           welcome_text};
    return lift(v2::encode_chat_request_proof_payload(message, fixed32(acceptor_account_id)));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_chat_request(
    std::string_view message_id, std::uint64_t timestamp, const MobilePush& push,
    const std::optional<std::string>& welcome_text, std::span<const std::uint8_t> proof_signature,
    std::span<const std::uint8_t> proof_signer) const {
    // Message fields are laid out in the same order as the proof payload message. The signature
    // and signer are copied without length checks here.
    const v2::V2ChatRequest request{
        {std::string(message_id), timestamp, push_token(push), welcome_text},
        Bytes(proof_signature.begin(), proof_signature.end()),
        Bytes(proof_signer.begin(), proof_signer.end())};
    return lift(v2::encode_chat_request(request));
}

std::expected<MobileV2ChatRequest, MobileError> MobileChatEngine::v2_decode_chat_request(
    std::span<const std::uint8_t> bytes) const {
    auto r = lift(v2::decode_chat_request(bytes));
    if (!r) return std::unexpected(std::move(r.error()));
    MobileV2ChatRequest out;
    out.message_id = std::move(r->message.message_id);
    out.timestamp = r->message.timestamp;
    // With no push token in the request, push_token and push_platform keep their default values.
    if (r->message.push_token) {
        out.push_token = std::move(r->message.push_token->push_token);
        out.push_platform = r->message.push_token->push_platform;
    }
    out.welcome_text = std::move(r->message.welcome_text);
    out.proof_signature = std::move(r->proof_signature);
    out.proof_signer = std::move(r->proof_signer);
    return out;
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_encrypted_chat_request(
    std::span<const std::uint8_t> encryption_pubkey,
    std::span<const std::uint8_t> encrypted_request) const {
    // Both parts are copied into owned byte vectors before the v2 encoder sees them.
    return lift(v2::encode_encrypted_chat_request(
        {Bytes(encryption_pubkey.begin(), encryption_pubkey.end()),
         Bytes(encrypted_request.begin(), encrypted_request.end())}));
}

std::expected<std::pair<Bytes, Bytes>, MobileError>
MobileChatEngine::v2_decode_encrypted_chat_request(std::span<const std::uint8_t> bytes) const {
    auto r = lift(v2::decode_encrypted_chat_request(bytes));
    if (!r) return std::unexpected(std::move(r.error()));
    // Returned as encryption public key then encrypted request, the same order
    // v2_encode_encrypted_chat_request takes them.
    return std::pair{std::move(r->encryption_pubkey), std::move(r->encrypted_request)};
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_transport_request(
    std::span<const std::uint8_t> aes_key, std::string_view request_id,
    const std::vector<Bytes>& messages) const {
    // Both transport encoders require a key of exactly 32 bytes. request_id and the rest of the
    // arguments are passed through unchecked.
    if (aes_key.size() != 32) return crypto("aes_key must be 32 bytes");
    return lift(v2::encode_transport_request(fixed32(aes_key), request_id, messages));
}

std::expected<Bytes, MobileError> MobileChatEngine::v2_encode_transport_response(
    std::span<const std::uint8_t> aes_key, std::string_view request_id,
    std::uint8_t response_code) const {
    if (aes_key.size() != 32) return crypto("aes_key must be 32 bytes");
    return lift(v2::encode_transport_response(fixed32(aes_key), request_id, response_code));
}

std::expected<velmora_crypto::v2::V2Transport, MobileError> MobileChatEngine::v2_decode_transport(
    std::span<const std::uint8_t> aes_key, std::span<const std::uint8_t> payload) const {
    if (aes_key.size() != 32) return crypto("aes_key must be 32 bytes");
    // v2 takes the payload before the key, the reverse of this method's parameters. The decoded
    // V2Transport is returned in its v2 form without conversion.
    return lift(v2::decode_transport(payload, fixed32(aes_key)));
}

}  // namespace velmora_mobile
