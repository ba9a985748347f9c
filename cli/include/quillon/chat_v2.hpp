#pragma once
// Second-generation chat statements: the chat request that opens a conversation, and the
// transport requests and responses that carry and acknowledge messages, built for a chat peer
// and its P-256 session and decoded again from the receiver's side.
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

// A 32-byte value from the facade, or "{label} must be 32 bytes, got {n}".
Result<Bytes32> as_topic(std::span<const std::uint8_t> value, std::string_view label);

// The expiry of second-generation statements at `unix_seconds`: all ones in the high half, the
// seconds since the chat epoch (0 before it) in the low half.
std::uint64_t v2_statement_expiry(std::uint64_t unix_seconds);

// A statement signed by the peer's key pair, in the expiry form whatever the configured dialect.
Result<std::vector<std::uint8_t>> build_fixed_statement_with_wallet_key(
    const ChatPeer& peer, const Bytes32& channel, std::span<const Bytes32> topics,
    std::span<const std::uint8_t> data);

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
// proof signer, push fields and proof signature.
Result<velmora_mobile::MobileV2ChatRequest> decode_v2_chat_request_statement(
    const velmora_encoding::statement_store::Statement& statement, const ChatPeer& acceptor,
    const ChatPeer& requester, const velmora_mobile::MobileChatEngine& engine);
// (request id, messages) of a transport request.
Result<std::pair<std::string, std::vector<velmora_mobile::MobileV2ChatMessage>>>
decode_v2_transport_messages(const velmora_encoding::statement_store::Statement& statement,
                             const velmora_mobile::MobileChatP256Session& session,
                             const velmora_mobile::MobileChatEngine& engine);
// (request id, code) of a transport response.
Result<std::pair<std::string, std::uint8_t>> decode_v2_transport_response(
    const velmora_encoding::statement_store::Statement& statement,
    const velmora_mobile::MobileChatP256Session& session,
    const velmora_mobile::MobileChatEngine& engine);

}  // namespace quillon
