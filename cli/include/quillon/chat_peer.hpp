#pragma once
// The two users of the chat scenarios and the first-generation chat messages they exchange: the
// signed and encrypted chat request, and the signed and encrypted room message.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/flags.hpp"
#include "quillon/material.hpp"
#include "velmora_mobile/chat.hpp"
#include "velmora_mobile/p256_session.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace quillon {

struct ChatPeer {
    AttestationMaterial material;
    // Held by pointer: the wallet owns a lock and cannot move.
    std::unique_ptr<velmora_mobile::MobileWallet> wallet;
    velmora_sr25519::Keypair keypair;  // signs the peer's statements
    std::array<std::uint8_t, 32> account_id{};
    std::array<std::uint8_t, 65> identifier_key{};
    std::vector<std::uint8_t> chat_public_key;  // Ed25519, label "chat", index 0

    // Loads the material's mnemonic into a wallet and checks that the wallet derives the
    // material's account id and identifier key. `name` only prefixes the error messages.
    static Result<ChatPeer> from_material(std::string_view name, AttestationMaterial material);
};

// "chat-request:<recipient account id, plain hex>".
std::string chat_request_channel(const ChatPeer& recipient);

// The encrypted chat request (compact JSON, sorted keys) from `sender` to `recipient`.
Result<std::vector<std::uint8_t>> build_chat_request(const ChatPeer& sender,
                                                     const ChatPeer& recipient,
                                                     std::string_view text);
// Succeeds only when `data` is an encrypted chat request from `sender` to `recipient` that
// carries `expected_text` and whose signature verifies.
Result<> decrypt_and_verify_chat_request(std::span<const std::uint8_t> data,
                                         const ChatPeer& recipient, const ChatPeer& sender,
                                         const velmora_mobile::MobileChatEngine& engine,
                                         std::string_view expected_text);

// An encoded, signed envelope holding `plaintext` encrypted for `room_id`. Every message gets a
// fresh random sequence number, so no two messages share a message key.
Result<std::vector<std::uint8_t>> build_room_message(const velmora_mobile::MobileChatEngine& engine,
                                                     const ChatPeer& sender,
                                                     std::span<const std::uint8_t> room_id,
                                                     std::span<const std::uint8_t> epoch_key,
                                                     std::string_view plaintext);
// The text of a room message, after checking its room, sender and signature.
Result<std::string> decrypt_room_message(const velmora_mobile::MobileChatEngine& engine,
                                         std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> room_id,
                                         std::span<const std::uint8_t> epoch_key,
                                         std::span<const std::uint8_t> expected_sender,
                                         std::span<const std::uint8_t> verifying_key);

// Both ends of a P-256 session derived the same key and crossed rooms.
Result<> ensure_sessions_match(const velmora_mobile::MobileChatP256Session& alice,
                               const velmora_mobile::MobileChatP256Session& bob);

// The peer of the material file named by `flag` ("missing <flag>" without it), called `name`.
Result<ChatPeer> peer_from_flag(const Flags& flags, std::string_view flag, std::string_view name);

// The two users of a two-party scenario, read from the command's --alice and --bob material
// files (built in that order, each checked before the next flag is looked at), and the run's
// label: --label, else the clock in Unix milliseconds. --key-dir is accepted and ignored.
struct ChatPair {
    ChatPeer alice;
    ChatPeer bob;
    std::string label;
};
Result<ChatPair> read_chat_pair(std::string command, std::span<const std::string> args);

// Alice's session with Bob and Bob's with Alice, checked to belong together.
Result<std::pair<velmora_mobile::MobileChatP256Session, velmora_mobile::MobileChatP256Session>>
matched_sessions(const ChatPeer& alice, const ChatPeer& bob);

// A text between double quotes, with backslash escapes for quotes, backslashes and control
// characters.
std::string quoted_text(std::string_view text);

}  // namespace quillon
