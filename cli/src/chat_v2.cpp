// Second-generation chat statements.
#include "quillon/chat_v2.hpp"

#include <algorithm>
#include <variant>

#include "quillon/clock.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_scale/scale.hpp"

namespace quillon {
namespace {

namespace ss = velmora_encoding::statement_store;
using velmora_mobile::MobileChatEngine;
using velmora_mobile::MobileChatP256Session;

// Converts a mobile-layer error into this file's error type. It keeps only the text from
// message().
std::unexpected<Error> facade(const velmora_mobile::MobileError& error) {
    return fail(error.message());
}

// Turns an engine or wallet call's std::expected<T, MobileError> into Result<T>, moving the
// success value out. Every engine and wallet call in this file goes through lift, so the early
// returns below can forward the error unchanged.
template <class T>
Result<T> lift(std::expected<T, velmora_mobile::MobileError> value) {
    if (!value) return facade(value.error());
    return std::move(*value);
}

// Decodes the statement's data as a v2 transport under the session's AES key. Both transport
// decoders below share this step and then check which alternative of the returned variant they
// got.
Result<velmora_crypto::v2::V2Transport> open_transport(const ss::Statement& statement,
                                                       const MobileChatP256Session& session,
                                                       const MobileChatEngine& engine) {
    const auto key = session.aes_key.span();
    return lift(engine.v2_decode_transport(key, statement.data));
}

}  // namespace

// Accepts exactly 32 bytes and copies them into a fixed topic. The label is used only in the error
// text. For example, a 31-byte value labelled "request channel" fails with "request channel must
// be 32 bytes, got 31".
Result<Bytes32> as_topic(std::span<const std::uint8_t> value, std::string_view label) {
    if (value.size() != 32)
        return fail(std::string(label) + " must be 32 bytes, got " + std::to_string(value.size()));
    Bytes32 out{};
    std::ranges::copy(value, out.begin());
    return out;
}

// Counts seconds since kV2Epoch, clamped to 0 at or before the epoch. It keeps the low 32 bits of
// that count in the low half and sets the high half to all ones. For example, kV2Epoch + 100 gives
// 0xFFFFFFFF00000064, and a count past 2^32 - 1 wraps because of the mask.
std::uint64_t v2_statement_expiry(std::uint64_t unix_seconds) {
    const std::uint64_t since =
        unix_seconds > MobileChatEngine::kV2Epoch ? unix_seconds - MobileChatEngine::kV2Epoch : 0;
    return 0xFFFFFFFF00000000ull + (since & 0xFFFFFFFFull);
}

// Encodes one statement with the given channel and topics, and an expiry taken from the current
// time. The peer's wallet public key is embedded and the wallet keypair's callback signs it. An
// encoding error is turned into a failure carrying its text.
Result<std::vector<std::uint8_t>> build_fixed_statement_with_wallet_key(
    const ChatPeer& peer, const Bytes32& channel, std::span<const Bytes32> topics,
    std::span<const std::uint8_t> data) {
    const std::vector<ss::Topic> list(topics.begin(), topics.end());
    auto bytes = ss::encode_statement_with_expiry(
        std::nullopt, channel, v2_statement_expiry(now_unix_seconds()), list, data,
        peer.keypair.public_key(), signing_callback(peer.keypair));
    if (!bytes) return fail(bytes.error());
    return std::move(*bytes);
}

// Builds Alice-to-Bob style chat requests in layers. A proof payload is signed by the requester's
// wallet, and the request carrying that signature is P-256 sealed to the acceptor's identifier
// key. The seal is wrapped together with the requester's identifier key and then length-prefixed
// as the statement data. decode_v2_chat_request_statement undoes exactly these layers, so the two
// must change together.
Result<std::vector<std::uint8_t>> build_v2_chat_request_statement(
    const MobileChatEngine& engine, const ChatPeer& requester,
    std::span<const std::uint8_t> acceptor_account_id,
    std::span<const std::uint8_t> acceptor_identifier_key, const MobileChatP256Session& session,
    std::string_view message_id, std::string_view welcome_text) {
    // One timestamp feeds the proof, the request and the day topic. The proof the acceptor
    // rebuilds from the request's timestamp therefore matches what was signed.
    const std::uint64_t millis = now_millis();
    const std::optional<std::string> welcome{std::string(welcome_text)};
    // The push argument is nullopt here. The decoder rebuilds this payload from the decoded
    // request's fields and its own account id, so any field added here must also reach the encoded
    // request.
    auto proof = lift(engine.v2_encode_chat_request_proof_payload(message_id, millis, std::nullopt,
                                                                  welcome, acceptor_account_id));
    if (!proof) return std::unexpected(std::move(proof.error()));
    auto signature = lift(requester.wallet->chat_sign(*proof));
    if (!signature) return std::unexpected(std::move(signature.error()));
    auto request = lift(engine.v2_encode_chat_request(message_id, millis, std::nullopt, welcome,
                                                      *signature, requester.account_id));
    if (!request) return std::unexpected(std::move(request.error()));
    auto sealed = lift(requester.wallet->chat_p256_encrypt(acceptor_identifier_key, *request));
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auto outer = lift(engine.v2_encode_encrypted_chat_request(requester.identifier_key, *sealed));
    if (!outer) return std::unexpected(std::move(outer.error()));
    std::vector<std::uint8_t> data;
    // Writes the outer bytes as a SCALE byte string, which is what Reader::byte_string reads back
    // on the decoding side.
    velmora_scale::put_byte_string(data, *outer);

    // Three topics are derived. The full topic depends only on the acceptor's account and the day
    // topic also on the request day. The session topic depends on the shared secret and both
    // accounts, and it also becomes the statement's channel.
    auto full = lift(engine.v2_chat_request_full_topic(acceptor_account_id));
    if (!full) return std::unexpected(std::move(full.error()));
    auto full_topic = as_topic(*full, "full request topic");
    if (!full_topic) return std::unexpected(std::move(full_topic.error()));
    // The day is taken from whole seconds, so millis 5'123 gives 5 seconds.
    auto day = lift(engine.v2_chat_request_day(millis / 1000));
    if (!day) return std::unexpected(std::move(day.error()));
    auto day_raw = lift(engine.v2_chat_request_day_topic(acceptor_account_id, *day));
    if (!day_raw) return std::unexpected(std::move(day_raw.error()));
    auto day_topic = as_topic(*day_raw, "day request topic");
    if (!day_topic) return std::unexpected(std::move(day_topic.error()));
    auto session_raw = lift(
        engine.v2_chat_request_session_topic(session.shared_secret.span(), requester.account_id,
                                             std::nullopt, acceptor_account_id, std::nullopt));
    if (!session_raw) return std::unexpected(std::move(session_raw.error()));
    auto session_topic = as_topic(*session_raw, "session request topic");
    if (!session_topic) return std::unexpected(std::move(session_topic.error()));
    // Topic order is full, day, session. The receiver in open_v2_chat tests membership, so the
    // position of each topic is not relied on there.
    const Bytes32 topics[3] = {*full_topic, *day_topic, *session_topic};
    return build_fixed_statement_with_wallet_key(requester, *session_topic, topics, data);
}

// Encrypts the messages as a transport request under the session AES key. The request is sent on
// the session's request_channel with the sender's own session_id as its single topic. Either id
// not being 32 bytes fails before anything is built.
Result<std::vector<std::uint8_t>> build_v2_transport_request_statement(
    const MobileChatEngine& engine, const ChatPeer& sender, const MobileChatP256Session& session,
    std::string_view request_id, std::vector<std::vector<std::uint8_t>> messages) {
    const auto key = session.aes_key.span();
    auto data = lift(engine.v2_encode_transport_request(key, request_id, messages));
    if (!data) return std::unexpected(std::move(data.error()));
    auto channel = as_topic(session.request_channel, "request channel");
    if (!channel) return std::unexpected(std::move(channel.error()));
    auto own = as_topic(session.session_id, "own session id");
    if (!own) return std::unexpected(std::move(own.error()));
    const Bytes32 topics[1] = {*own};
    return build_fixed_statement_with_wallet_key(sender, *channel, topics, *data);
}

// The response counterpart carries one response code for request_id. It is sent on the session's
// response_channel, with the sender's own session_id as its single topic.
Result<std::vector<std::uint8_t>> build_v2_transport_response_statement(
    const MobileChatEngine& engine, const ChatPeer& sender, const MobileChatP256Session& session,
    std::string_view request_id, std::uint8_t response_code) {
    const auto key = session.aes_key.span();
    auto data = lift(engine.v2_encode_transport_response(key, request_id, response_code));
    if (!data) return std::unexpected(std::move(data.error()));
    auto channel = as_topic(session.response_channel, "response channel");
    if (!channel) return std::unexpected(std::move(channel.error()));
    auto own = as_topic(session.session_id, "own session id");
    if (!own) return std::unexpected(std::move(own.error()));
    const Bytes32 topics[1] = {*own};
    return build_fixed_statement_with_wallet_key(sender, *channel, topics, *data);
}

// Reverses build_v2_chat_request_statement and checks each layer. The outer encryption key must be
// the expected requester's identifier key before the acceptor's wallet decrypts. The proof signer
// must be the requester's account, and the push fields must be consistent. The proof, rebuilt for
// the acceptor, must then verify under sr25519.
Result<velmora_mobile::MobileV2ChatRequest> decode_v2_chat_request_statement(
    const ss::Statement& statement, const ChatPeer& acceptor, const ChatPeer& requester,
    const MobileChatEngine& engine) {
    velmora_scale::Reader reader(statement.data);
    auto inner = reader.byte_string();
    if (!inner) return fail(inner.error());
    auto outer = lift(engine.v2_decode_encrypted_chat_request(*inner));
    if (!outer) return std::unexpected(std::move(outer.error()));
    const auto& [encryption_key, sealed] = *outer;
    if (!std::ranges::equal(encryption_key, requester.identifier_key))
        return fail("outer request encryption pubkey mismatch");
    auto plain = lift(acceptor.wallet->chat_p256_decrypt(encryption_key, sealed));
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto request = lift(engine.v2_decode_chat_request(*plain));
    if (!request) return std::unexpected(std::move(request.error()));
    if (!std::ranges::equal(request->proof_signer, requester.account_id))
        return fail("chat request proof signer mismatch");
    // Exactly two shapes are accepted: no token with platform 3, or a token with any other
    // platform. For example, a token with platform 3 makes both flags false and is rejected.
    const bool no_token = !request->push_token && request->push_platform == 3;
    const bool token = request->push_token && request->push_platform != 3;
    if (!no_token && !token) return fail("chat request push token/platform mismatch");
    velmora_mobile::MobilePush push;
    // Without a token, push stays default-constructed for the rebuilt proof.
    if (token) push = std::pair{*request->push_token, request->push_platform};
    // The payload is rebuilt with the acceptor's own account id, not one taken from the request. A
    // request whose proof was signed for a different acceptor therefore fails verification.
    auto proof = lift(engine.v2_encode_chat_request_proof_payload(
        request->message_id, request->timestamp, push, request->welcome_text, acceptor.account_id));
    if (!proof) return std::unexpected(std::move(proof.error()));
    auto verified =
        lift(engine.verify_sr25519(*proof, request->proof_signature, request->proof_signer));
    if (!verified) return std::unexpected(std::move(verified.error()));
    // The check can succeed yet report false, so both a call error and a false result reject the
    // request.
    if (!*verified) return fail("chat request proof signature failed");
    return std::move(*request);
}

// Accepts only the request alternative of the transport and decodes each inner message in order.
// The first message that fails to decode aborts the whole result. Returns the request id with the
// decoded messages.
Result<std::pair<std::string, std::vector<velmora_mobile::MobileV2ChatMessage>>>
decode_v2_transport_messages(const ss::Statement& statement, const MobileChatP256Session& session,
                             const MobileChatEngine& engine) {
    auto transport = open_transport(statement, session, engine);
    if (!transport) return std::unexpected(std::move(transport.error()));
    // A response is reported with its id and code. For example, response "r1" with code 2 gives
    // "expected transport request, got response r1:2".
    if (auto* response = std::get_if<velmora_crypto::v2::TransportResponse>(&*transport))
        return fail("expected transport request, got response " + response->request_id + ":" +
                    std::to_string(response->response_code));
    auto& request = std::get<velmora_crypto::v2::TransportRequest>(*transport);
    std::vector<velmora_mobile::MobileV2ChatMessage> messages;
    for (const auto& bytes : request.messages) {
        auto message = lift(engine.v2_decode_message(bytes));
        if (!message) return std::unexpected(std::move(message.error()));
        messages.push_back(std::move(*message));
    }
    return std::pair{std::move(request.request_id), std::move(messages)};
}

// Mirror of decode_v2_transport_messages: a request is an error, and a response yields its id and
// code.
Result<std::pair<std::string, std::uint8_t>> decode_v2_transport_response(
    const ss::Statement& statement, const MobileChatP256Session& session,
    const MobileChatEngine& engine) {
    auto transport = open_transport(statement, session, engine);
    if (!transport) return std::unexpected(std::move(transport.error()));
    if (auto* request = std::get_if<velmora_crypto::v2::TransportRequest>(&*transport))
        return fail("expected transport response, got request " + request->request_id);
    auto& response = std::get<velmora_crypto::v2::TransportResponse>(*transport);
    return std::pair{std::move(response.request_id), response.response_code};
}

// True only when a signer is present and equals the peer's account, and the statement has exactly
// one topic, equal to topic. A statement that also carries a second topic is rejected.
bool signed_on_only_topic(const velmora_encoding::statement_store::Statement& statement,
                          const ChatPeer& signer, const Bytes32& topic) {
    return statement.signer && *statement.signer == signer.account_id &&
           statement.topics.size() == 1 && statement.topics[0] == topic;
}

// Returns a pointer into decoded's vector, valid only while decoded lives unchanged. It returns
// nullptr on a decode error, a request id other than id, or a message count other than one.
const velmora_mobile::MobileV2ChatMessage* only_transport_message(
    const Result<std::pair<std::string, std::vector<velmora_mobile::MobileV2ChatMessage>>>& decoded,
    std::string_view id) {
    if (!decoded || decoded->first != id || decoded->second.size() != 1) return nullptr;
    return &decoded->second[0];
}

}  // namespace quillon
