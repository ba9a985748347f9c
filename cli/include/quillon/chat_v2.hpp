#pragma once
// Second-generation chat statements: the chat request that opens a conversation, and the
// transport requests and responses that carry and acknowledge messages, built for a chat peer
// and its P-256 session and decoded again from the receiver's side.
//
// Errors: facade and engine failures become an Error with their text; the decoders' own checks
// are listed per function.
// Thread: the calling thread; open_v2_chat blocks on the statement store within the wait
// deadlines of statement_wait.hpp.
// Secrets: sessions are only borrowed; decoding copies the session's AES key into a plain,
// unwiped buffer for the call.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillon/chat_peer.hpp"
#include "quillon/error.hpp"
#include "velmora_encoding/statement_store.hpp"

namespace quillon {

using Bytes32 = std::array<std::uint8_t, 32>;

// Returns: a 32-byte value from the facade. Errors: "{label} must be 32 bytes, got {n}".
Result<Bytes32> as_topic(std::span<const std::uint8_t> value, std::string_view label);

// Returns: the expiry of second-generation statements at `unix_seconds`: all ones in the high
// half, the seconds since the chat epoch (0 before it) in the low half.
std::uint64_t v2_statement_expiry(std::uint64_t unix_seconds);

// Returns: a statement signed by the peer's key pair, in the expiry form whatever the
// configured dialect. Errors: the statement encoder's text.
Result<std::vector<std::uint8_t>> build_fixed_statement_with_wallet_key(
    const ChatPeer& peer, const Bytes32& channel, std::span<const Bytes32> topics,
    std::span<const std::uint8_t> data);

// The three builders. Returns: the signed statement: the sealed chat request on Bob's full and
// day and session request topics; a transport request or response on the session channel.
// Errors: the engine's, the wallet's signing, those of as_topic and the statement encoder.
Result<std::vector<std::uint8_t>> build_v2_chat_request_statement(
    const velmora_mobile::MobileChatEngine& engine, const ChatPeer& requester,
    std::span<const std::uint8_t> acceptor_account_id,
    std::span<const std::uint8_t> acceptor_identifier_key,
    const velmora_mobile::MobileChatP256Session& session, std::string_view message_id,
    std::string_view welcome_text);
Result<std::vector<std::uint8_t>> build_v2_transport_request_statement(
    const velmora_mobile::MobileChatEngine& engine, const ChatPeer& sender,
    const velmora_mobile::MobileChatP256Session& session, std::string_view request_id,
    std::vector<std::vector<std::uint8_t>> messages);
Result<std::vector<std::uint8_t>> build_v2_transport_response_statement(
    const velmora_mobile::MobileChatEngine& engine, const ChatPeer& sender,
    const velmora_mobile::MobileChatP256Session& session, std::string_view request_id,
    std::uint8_t response_code);

// The request Alice (`requester`) sent Bob (`acceptor`), after checking its encryption key,
// proof signer, push fields and proof signature. Returns: the decoded request.
// Errors: the SCALE reader's, the engine's, "outer request encryption pubkey mismatch", "chat
// request proof signer mismatch", "chat request push token/platform mismatch", "chat request
// proof signature failed".
Result<velmora_mobile::MobileV2ChatRequest> decode_v2_chat_request_statement(
    const velmora_encoding::statement_store::Statement& statement, const ChatPeer& acceptor,
    const ChatPeer& requester, const velmora_mobile::MobileChatEngine& engine);
// Returns: (request id, messages) of a transport request. Errors: the engine's, "expected
// transport request, got response {id}:{code}".
Result<std::pair<std::string, std::vector<velmora_mobile::MobileV2ChatMessage>>>
decode_v2_transport_messages(const velmora_encoding::statement_store::Statement& statement,
                             const velmora_mobile::MobileChatP256Session& session,
                             const velmora_mobile::MobileChatEngine& engine);
// Returns: (request id, code) of a transport response. Errors: the engine's, "expected transport
// response, got request {id}".
Result<std::pair<std::string, std::uint8_t>> decode_v2_transport_response(
    const velmora_encoding::statement_store::Statement& statement,
    const velmora_mobile::MobileChatP256Session& session,
    const velmora_mobile::MobileChatEngine& engine);

// The opening of a conversation: Alice's chat request (`request_id`, `request_text`) waited for
// and decoded on Bob's side, then Bob's acceptance (transport `accept_id`, message
// `accepted_id`) on Alice's side. Prints "{marker_prefix}_REQUEST_SUBMIT=ok",
// "..._REQUEST_RECEIVE=ok", "..._ACCEPT_SUBMIT=ok" and "..._ACCEPT_RECEIVE=ok"; a request whose
// welcome text differs fails with `text_mismatch`.
struct V2ChatOpening {
    std::string request_id, request_text, accept_id, accepted_id, marker_prefix, text_mismatch;
};
// The topics each side receives on: Alice's and Bob's peer session ids.
struct V2Inbound {
    Bytes32 alice{}, bob{};
};
// Returns: those topics. Errors: those of the builders and decoders above, of
// subscribe_submit_and_wait_statement, `text_mismatch`, "expected one chatAccepted message".
Result<V2Inbound> open_v2_chat(const velmora_mobile::MobileChatEngine& engine,
                               const ChatPeer& alice, const ChatPeer& bob,
                               const velmora_mobile::MobileChatP256Session& alice_session,
                               const velmora_mobile::MobileChatP256Session& bob_session,
                               const V2ChatOpening& opening);

// Returns: whether the statement's signer is `signer` and its only topic is `topic`. The
// statements the waits hand over carry a signer only once its signature verified.
bool signed_on_only_topic(const velmora_encoding::statement_store::Statement& statement,
                          const ChatPeer& signer, const Bytes32& topic);

// Returns: the one message of a decoded transport request `id`, when it carries exactly one;
// null otherwise (a failed decode too). Points into `decoded`.
const velmora_mobile::MobileV2ChatMessage* only_transport_message(
    const Result<std::pair<std::string, std::vector<velmora_mobile::MobileV2ChatMessage>>>& decoded,
    std::string_view id);

}  // namespace quillon
