/*
 * Builds and parses v2 chat requests, their encrypted envelope, AES-GCM transport payloads, and
 * the statement-store topics used to address them. A request writes the same head as a chat
 * message, followed by an optional push token and an optional welcome rich text. The full request
 * adds a proof kind byte, a 64-byte signature and a 32-byte signer, while the proof payload
 * instead appends the acceptor account id. Transport records are a kind byte plus fields, sealed
 * with AES-256-GCM and stored as one Compact-length byte array of nonce, ciphertext and tag.
 */
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v2.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_text/format.hpp"

namespace velmora_crypto::v2 {
namespace {

namespace ss = velmora_encoding::statement_store;
using velmora_text::fmt;

// One label is shared by the full, day and session topic derivations.
constexpr std::string_view kRequestLabel = "chat-request";

std::unexpected<ChatError> bad(std::string text) {
    return std::unexpected(ChatError::invalid_encoding(std::move(text)));
}

// Evaluates an expression that returns std::expected and returns its error from the enclosing
// function if it failed.
#define V2_TRY(expr)                                                              \
    do {                                                                          \
        if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error())); \
    } while (0)

}  // namespace

// ---- chat requests -------------------------------------------------------------------------

std::expected<Bytes, ChatError> encode_chat_request_message(
    std::string_view message_id, std::uint64_t timestamp,
    const std::optional<V2PushToken>& push_token, const std::optional<std::string>& welcome_text) {
    Bytes out;
    V2_TRY(encode_string(out, message_id));
    // The timestamp is written as 8 little-endian bytes, so 0x0102 becomes 02 01 00 00 00 00 00
    // 00. Cursor::read_u64 reads it back in the same order.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(timestamp >> (8 * i)));
    out.push_back(0);  // version
    // Push token option: 1, then the length-prefixed token, then one platform byte. The decoder
    // accepts platforms 0–2 only; this encoder does not check the value.
    if (push_token) {
        out.push_back(1);
        V2_TRY(encode_bytes(out, push_token->push_token));
        out.push_back(push_token->push_platform);
    } else {
        out.push_back(0);
    }
    // Writes Some(rich text with Some(text) and no attachments), the order
    // decode_optional_rich_text reads. An absent welcome is the single byte 0.
    if (welcome_text) {
        out.push_back(1);  // welcome present
        out.push_back(1);  // with text
        V2_TRY(encode_string(out, *welcome_text));
        out.push_back(0);  // no attachments
    } else {
        out.push_back(0);
    }
    return out;
}

// The request message bytes followed directly by the 32-byte acceptor account id. No proof fields
// are included.
std::expected<Bytes, ChatError> encode_chat_request_proof_payload(
    const V2ChatRequestMessage& message, std::span<const std::uint8_t, 32> acceptor_account_id) {
    auto out = encode_chat_request_message(message.message_id, message.timestamp,
                                           message.push_token, message.welcome_text);
    if (out) out->insert(out->end(), acceptor_account_id.begin(), acceptor_account_id.end());
    return out;
}

std::expected<Bytes, ChatError> encode_chat_request(const V2ChatRequest& request) {
    // Both sizes are checked before anything is encoded. They match the fixed widths
    // decode_chat_request reads.
    if (request.proof_signature.size() != 64)
        return bad(fmt("chat request proof signature must be 64 bytes, got {}",
                       request.proof_signature.size()));
    if (request.proof_signer.size() != 32)
        return bad(
            fmt("chat request proof signer must be 32 bytes, got {}", request.proof_signer.size()));
    const auto& m = request.message;
    auto out = encode_chat_request_message(m.message_id, m.timestamp, m.push_token, m.welcome_text);
    if (!out) return out;
    // Proof kind 0 is the only kind decode_chat_request accepts.
    out->push_back(0);  // proof kind
    out->insert(out->end(), request.proof_signature.begin(), request.proof_signature.end());
    out->insert(out->end(), request.proof_signer.begin(), request.proof_signer.end());
    return out;
}

std::expected<std::optional<V2PushToken>, ChatError> decode_optional_push_token(Cursor& c) {
    auto option = c.read_u8("push_token_option");
    if (!option) return std::unexpected(std::move(option.error()));
    if (*option == 0) return std::optional<V2PushToken>();
    if (*option != 1) return bad(fmt("invalid SCALE option for push token: {}", *option));
    auto token = c.read_bytes("push_token");
    if (!token) return std::unexpected(std::move(token.error()));
    auto platform = c.read_u8("push_platform");
    if (!platform) return std::unexpected(std::move(platform.error()));
    // Platforms 0, 1 and 2 are accepted.
    if (*platform >= 3) return bad(fmt("unsupported push platform {}", *platform));
    return V2PushToken{std::move(*token), *platform};
}

// Reads fields in the same order as encode_chat_request. Unlike decode_message, a nonzero version
// is an error here, and finish() runs on every successful path.
std::expected<V2ChatRequest, ChatError> decode_chat_request(std::span<const std::uint8_t> bytes) {
    Cursor c(bytes);
    V2ChatRequest r;
    auto id = c.read_string("message_id");
    if (!id) return std::unexpected(std::move(id.error()));
    r.message.message_id = std::move(*id);
    auto ts = c.read_u64("timestamp");
    if (!ts) return std::unexpected(std::move(ts.error()));
    r.message.timestamp = *ts;
    auto version = c.read_u8("version_index");
    if (!version) return std::unexpected(std::move(version.error()));
    if (*version != 0) return bad(fmt("unsupported v2 chat request version index {}", *version));
    auto push = decode_optional_push_token(c);
    if (!push) return std::unexpected(std::move(push.error()));
    r.message.push_token = std::move(*push);
    auto welcome = decode_optional_rich_text(c);
    if (!welcome) return std::unexpected(std::move(welcome.error()));
    r.message.welcome_text = std::move(*welcome);
    auto proof = c.read_u8("proof_index");
    if (!proof) return std::unexpected(std::move(proof.error()));
    if (*proof != 0) return bad(fmt("unsupported chat request proof index {}", *proof));
    auto signature = c.read_fixed(64, "proof_signature");
    if (!signature) return std::unexpected(std::move(signature.error()));
    r.proof_signature = std::move(*signature);
    auto signer = c.read_fixed(32, "proof_signer");
    if (!signer) return std::unexpected(std::move(signer.error()));
    r.proof_signer = std::move(*signer);
    V2_TRY(c.finish());
    return r;
}

// Two length-prefixed byte arrays, public key then ciphertext. Their sizes are not checked here.
std::expected<Bytes, ChatError> encode_encrypted_chat_request(const V2EncryptedChatRequest& r) {
    Bytes out;
    V2_TRY(encode_bytes(out, r.encryption_pubkey));
    V2_TRY(encode_bytes(out, r.encrypted_request));
    return out;
}

std::expected<V2EncryptedChatRequest, ChatError> decode_encrypted_chat_request(
    std::span<const std::uint8_t> bytes) {
    Cursor c(bytes);
    auto pubkey = c.read_bytes("encryption_pubkey");
    if (!pubkey) return std::unexpected(std::move(pubkey.error()));
    auto request = c.read_bytes("encrypted_request");
    if (!request) return std::unexpected(std::move(request.error()));
    V2_TRY(c.finish());
    return V2EncryptedChatRequest{std::move(*pubkey), std::move(*request)};
}

// ---- transport -----------------------------------------------------------------------------

std::expected<Bytes, ChatError> encode_encrypted_transport_payload(
    std::span<const std::uint8_t, 32> aes_key, std::span<const std::uint8_t> plaintext) {
    // compact length, nonce, ciphertext and tag, written in place.
    const std::size_t content = primitives::kNonceSize + plaintext.size() + primitives::kTagSize;
    Bytes out;
    out.reserve(content + 5);
    // content counts nonce, ciphertext and tag. For example, 100 plaintext bytes give kNonceSize +
    // 100 + kTagSize.
    if (content > std::numeric_limits<std::uint32_t>::max())
        return bad("byte array is too large for SCALE Compact<u32>");
    const auto head = ss::encode_compact_u32(static_cast<std::uint32_t>(content));
    out.assign(head.begin(), head.end());
    // The buffer is sized once before any span into it is taken, so the nonce span and the seal
    // output span stay valid.
    out.resize(head.size() + content);
    const auto nonce = std::span(out).subspan(head.size()).first<primitives::kNonceSize>();
    // The nonce is drawn at random straight into its place in the output. The seal writes
    // ciphertext and tag into the remaining plaintext + kTagSize bytes.
    velmora_secret::random_bytes(nonce);
    if (!primitives::aes256gcm_seal_into(aes_key, nonce, {}, plaintext,
                                         std::span(out).subspan(head.size() + nonce.size())))
        return bad("AES-GCM encryption failed");
    return out;
}

std::expected<Bytes, ChatError> encode_transport_request(std::span<const std::uint8_t, 32> aes_key,
                                                         std::string_view request_id,
                                                         const std::vector<Bytes>& messages) {
    // A one-element vector holding 0, the request kind tag.
    Bytes plain{0};
    V2_TRY(encode_string(plain, request_id));
    V2_TRY(encode_vec_of_bytes(plain, messages));
    return encode_encrypted_transport_payload(aes_key, plain);
}

std::expected<Bytes, ChatError> encode_transport_response(std::span<const std::uint8_t, 32> aes_key,
                                                          std::string_view request_id,
                                                          std::uint8_t response_code) {
    // Kind tag 1 marks a response.
    Bytes plain{1};
    V2_TRY(encode_string(plain, request_id));
    plain.push_back(response_code);
    return encode_encrypted_transport_payload(aes_key, plain);
}

// The record must be exactly one length-prefixed byte array. After decryption the plaintext must
// be a kind byte (0 request, 1 response), a request id, and the fields for that kind, with no
// trailing bytes.
std::expected<V2Transport, ChatError> decode_transport(std::span<const std::uint8_t> record,
                                                       std::span<const std::uint8_t, 32> aes_key) {
    Cursor outer(record);
    auto content = outer.read_view("encrypted_transport");
    if (!content) return std::unexpected(std::move(content.error()));
    V2_TRY(outer.finish());
    constexpr std::size_t kMin = primitives::kNonceSize + primitives::kTagSize;
    // Anything shorter than a nonce and tag cannot hold an AEAD message, so it is rejected before
    // the open.
    if (content->size() < kMin) return bad(fmt("ciphertext too short: {} bytes", content->size()));
    const std::span<const std::uint8_t> all = *content;
    auto plain = primitives::aes256gcm_open(aes_key, all.first<primitives::kNonceSize>(), {},
                                            all.subspan(primitives::kNonceSize));
    // A wrong key and tampered data both end here with one message.
    if (!plain) return bad("AES-GCM decryption failed");

    Cursor c(*plain);
    auto kind = c.read_u8("transport_kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind > 1) return bad(fmt("unsupported v2 transport kind {}", *kind));
    auto request_id = c.read_string("request_id");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    V2Transport out;
    if (*kind == 0) {
        auto messages = c.read_vec_of_bytes("messages");
        if (!messages) return std::unexpected(std::move(messages.error()));
        out = TransportRequest{std::move(*request_id), std::move(*messages)};
    } else {
        auto code = c.read_u8("response_code");
        if (!code) return std::unexpected(std::move(code.error()));
        out = TransportResponse{std::move(*request_id), *code};
    }
    V2_TRY(c.finish());
    return out;
}

// ---- topics --------------------------------------------------------------------------------

Topic chat_request_full_topic(std::span<const std::uint8_t, 32> acceptor_account_id) {
    ss::Bytes32 account;
    std::copy(acceptor_account_id.begin(), acceptor_account_id.end(), account.begin());
    // The full topic has an empty suffix. The day topic uses the same label and account with 8 day
    // bytes.
    return ss::derive_topic_from_account(kRequestLabel, account, {});
}

Topic chat_request_day_topic(std::span<const std::uint8_t, 32> acceptor_account_id,
                             std::uint64_t day) {
    ss::Bytes32 account;
    std::copy(acceptor_account_id.begin(), acceptor_account_id.end(), account.begin());
    std::array<std::uint8_t, 8> suffix;
    for (int i = 0; i < 8; ++i)
        suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(day >> (8 * i));
    return ss::derive_topic_from_account(kRequestLabel, account, suffix);
}

// Layout: requester id (32) || acceptor id (32) || '/' || requester extra || '/' || acceptor
// extra. Both separators are always written, so with no extras the result is 66 bytes ending in
// two '/' bytes.
Bytes chat_request_session_id_params(std::span<const std::uint8_t, 32> requester_account_id,
                                     const std::optional<Bytes>& requester_extra,
                                     std::span<const std::uint8_t, 32> acceptor_account_id,
                                     const std::optional<Bytes>& acceptor_extra) {
    const std::span<const std::uint8_t> none;
    const std::span<const std::uint8_t> a = requester_extra ? *requester_extra : none;
    const std::span<const std::uint8_t> b = acceptor_extra ? *acceptor_extra : none;
    const std::span<const std::uint8_t> parts[] = {requester_account_id, acceptor_account_id, a, b};
    Bytes out;
    out.reserve(66 + a.size() + b.size());
    for (std::size_t i = 0; i < 4; ++i) {
        // A separator goes only in front of the two extra parts, not between the two account ids.
        if (i >= 2) out.push_back('/');
        for (const std::uint8_t byte : parts[i])
            out.push_back(byte);
    }
    return out;
}

std::expected<Topic, ChatError> chat_request_session_topic(
    std::span<const std::uint8_t> shared_secret,
    std::span<const std::uint8_t, 32> requester_account_id,
    const std::optional<Bytes>& requester_extra,
    std::span<const std::uint8_t, 32> acceptor_account_id,
    const std::optional<Bytes>& acceptor_extra) {
    // The key length is fixed at 32 before BLAKE2b is run.
    if (shared_secret.size() != 32)
        return std::unexpected(ChatError::key_derivation_failed(
            fmt("shared_secret must be 32 bytes, got {}", shared_secret.size())));
    Bytes input(kRequestLabel.begin(), kRequestLabel.end());
    const auto params = chat_request_session_id_params(requester_account_id, requester_extra,
                                                       acceptor_account_id, acceptor_extra);
    input.insert(input.end(), params.begin(), params.end());
    // Keyed BLAKE2b-256 over label || params, with the shared secret as the key. The same inputs
    // always give the same topic.
    auto topic = ss::blake2b_256_keyed(shared_secret, input);
    if (!topic) return std::unexpected(ChatError::key_derivation_failed(std::move(topic.error())));
    return *topic;
}

}  // namespace velmora_crypto::v2
