#pragma once
// The two users of the chat scenarios and the first-generation chat messages they exchange: the
// signed and encrypted chat request, and the signed and encrypted room message.
//
// Errors: a mobile-facade failure becomes an Error with the facade error's text; the checks
// below name what did not match.
// Thread: a peer's wallet locks itself; the rest are plain values on the calling thread.
// Secrets: a peer holds its material (the mnemonic, wiped on destruction), its wallet (keys
// wiped on destruction) and its sr25519 key pair (wiped). The P-256 sessions returned by
// matched_sessions hold their AES key in a plain byte vector, which is not wiped.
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
    // Returns: the peer, owning the material. Errors: the wallet's, "{name} account id must be
    // 32 bytes, got {n}" (and the same for the identifier key), "{name} material account does
    // not match wallet derivation", "{name} material identifier key does not match wallet
    // derivation", those of wallet_keypair_from_material.
    static Result<ChatPeer> from_material(std::string_view name, AttestationMaterial material);
};

// Returns: "chat-request:<recipient account id, plain hex>".
std::string chat_request_channel(const ChatPeer& recipient);

// Returns: the encrypted chat request (compact JSON, sorted keys) from `sender` to `recipient`,
// timestamped now. Errors: the wallet's signing and encryption failures.
Result<std::vector<std::uint8_t>> build_chat_request(const ChatPeer& sender,
                                                     const ChatPeer& recipient,
                                                     std::string_view text);
// Succeeds only when `data` is an encrypted chat request from `sender` to `recipient` that
// carries `expected_text` and whose signature verifies. Errors: "chat request is not
// encrypted", "missing senderIdentifierKey", "sender identifier key mismatch", "missing payload",
// "signer pubkey mismatch", "chat request sr25519 signature failed", "payload is not
// chat_request", "chat request text mismatch", "sender account id mismatch", the JSON reader's
// and the decryption's texts.
Result<> decrypt_and_verify_chat_request(std::span<const std::uint8_t> data,
                                         const ChatPeer& recipient, const ChatPeer& sender,
                                         const velmora_mobile::MobileChatEngine& engine,
                                         std::string_view expected_text);

// An encoded, signed envelope holding `plaintext` encrypted for `room_id`. Every message gets a
// fresh random sequence number, so no two messages share a message key.
// Returns: the encoded envelope. Errors: the engine's and the wallet's.
Result<std::vector<std::uint8_t>> build_room_message(const velmora_mobile::MobileChatEngine& engine,
                                                     const ChatPeer& sender,
                                                     std::span<const std::uint8_t> room_id,
                                                     std::span<const std::uint8_t> epoch_key,
                                                     std::string_view plaintext);
// Returns: the text of a room message, after checking its room, sender and signature.
// Errors: "room id mismatch", "envelope sender mismatch", "envelope signature failed", "room
// plaintext is not UTF-8", the engine's decoding and decryption failures.
Result<std::string> decrypt_room_message(const velmora_mobile::MobileChatEngine& engine,
                                         std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> room_id,
                                         std::span<const std::uint8_t> epoch_key,
                                         std::span<const std::uint8_t> expected_sender,
                                         std::span<const std::uint8_t> verifying_key);

// Both ends of a P-256 session derived the same key and crossed rooms.
// Errors: "P-256 AES keys differ", "Alice outbound room does not match Bob inbound room", "Alice
// inbound room does not match Bob outbound room".
Result<> ensure_sessions_match(const velmora_mobile::MobileChatP256Session& alice,
                               const velmora_mobile::MobileChatP256Session& bob);

// Returns: the peer of the material file named by `flag`, called `name`. Errors: "missing
// <flag>", those of AttestationMaterial::from_file and ChatPeer::from_material.
Result<ChatPeer> peer_from_flag(const Flags& flags, std::string_view flag, std::string_view name);

// The two users of a two-party scenario, read from the command's --alice and --bob material
// files (built in that order, each checked before the next flag is looked at), and the run's
// label: --label, else the clock in Unix milliseconds. --key-dir is accepted and ignored.
struct ChatPair {
    ChatPeer alice;
    ChatPeer bob;
    std::string label;
};
// Returns: the pair. Errors: those of FlagReader::read and peer_from_flag.
Result<ChatPair> read_chat_pair(std::string command, std::span<const std::string> args);

// Returns: Alice's session with Bob and Bob's with Alice, checked to belong together.
// Errors: the wallets', those of ensure_sessions_match.
Result<std::pair<velmora_mobile::MobileChatP256Session, velmora_mobile::MobileChatP256Session>>
matched_sessions(const ChatPeer& alice, const ChatPeer& bob);

// Returns: the text between double quotes, with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted_text(std::string_view text);

}  // namespace quillon
