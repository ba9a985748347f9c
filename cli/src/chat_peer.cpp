// Chat peers and the first-generation chat request and room message.
#include "quillon/chat_peer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "quillon/clock.hpp"
#include "quillon/files.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

using nlohmann::json;
using velmora_mobile::MobileError;

// Label of the ed25519 chat key at index 0; the same label and index read the public key in
// from_material and sign room envelopes, so they must stay in step.
const std::vector<std::uint8_t> kChatLabel = {'c', 'h', 'a', 't'};

// Keeps only the wallet or engine error's message text as the Error.
std::unexpected<Error> facade(const MobileError& error) {
    return fail(error.message());
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::ranges::equal(a, b);
}

// Writes bytes as a JSON array of numbers, the form bytes_of reads back.
json byte_array(std::span<const std::uint8_t> bytes) {
    json out = json::array();
    for (auto b : bytes)
        out.push_back(b);
    return out;
}

std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

using velmora_jsonrpc::Value;

// Gives the JSON type name for bytes_of's "invalid type" message; integers and floats both report
// "number".
const char* type_name(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return "boolean";
        case Value::Kind::Integer:
        case Value::Kind::Float:
            return "number";
        case Value::Kind::String:
            return "string";
        case Value::Kind::Array:
            return "array";
        case Value::Kind::Object:
            break;
    }
    return "object";
}

// An array of integers 0-255, as the JSON reader reads a byte vector. A value that is not a
// byte is quoted by its first bytes only: it came from a peer.
Result<std::vector<std::uint8_t>> bytes_of(const Value& value) {
    if (!value.is_array())
        return fail("invalid type: " + std::string(type_name(value)) + ", expected a sequence");
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    std::optional<Error> bad;
    // Returning false stops the walk at the first bad item, leaving `bad` set; a float such as 1.0
    // fails because only the Integer kind is read.
    value.each([&](Value item) {
        const auto byte =
            item.kind() == Value::Kind::Integer ? item.unsigned_integer() : std::nullopt;
        if (!byte || *byte > 255) {
            bad = Error("invalid value: " + item.excerpt() + ", expected u8");
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(*byte));
        return true;
    });
    if (bad) return std::unexpected(std::move(*bad));
    return out;
}

// An absent member fails as "missing {key}"; a present one must pass bytes_of.
Result<std::vector<std::uint8_t>> member_bytes(const Value& object, const char* key) {
    auto member = object.member(key);
    if (!member) return fail(std::string("missing ") + key);
    return bytes_of(*member);
}

// Hands the bytes to the reader as text as they are, so nothing checks here that they are UTF-8
// before the JSON reader sees them.
Result<Value> parse_bytes(velmora_jsonrpc::Reader& reader, std::span<const std::uint8_t> bytes) {
    return parse_json(reader,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Joins eight random bytes, first byte most significant.
std::uint64_t random_u64() {
    std::array<std::uint8_t, 8> raw{};
    velmora_secret::random_bytes(raw);
    std::uint64_t v = 0;
    for (auto b : raw)
        v = (v << 8) | b;
    return v;
}

}  // namespace

// Loads the mnemonic into a fresh wallet and checks that the wallet's derived account (32 bytes)
// and identifier key (65 bytes) equal those stored in the material, so a material file edited by
// hand or paired with the wrong mnemonic fails here. Errors start with `name`. The size checks
// come before the copies into fixed arrays, so each copy fills its array exactly.
Result<ChatPeer> ChatPeer::from_material(std::string_view name, AttestationMaterial material) {
    const std::string who(name);
    auto wallet = std::make_unique<velmora_mobile::MobileWallet>();
    if (auto loaded = wallet->load_mnemonic(material.mnemonic); !loaded)
        return facade(loaded.error());
    auto identity = wallet->chat_identity_registration();
    if (!identity) return facade(identity.error());
    const auto& [account, identifier] = *identity;
    if (account.size() != 32)
        return fail(who + " account id must be 32 bytes, got " + std::to_string(account.size()));
    if (identifier.size() != 65)
        return fail(who + " identifier key must be 65 bytes, got " +
                    std::to_string(identifier.size()));
    if (!same(account, material.account_id))
        return fail(who + " material account does not match wallet derivation");
    if (!same(identifier, material.identifier_key))
        return fail(who + " material identifier key does not match wallet derivation");
    // The signing keypair comes from the material's mnemonic and account id, not from the wallet,
    // and its own error is passed through unchanged.
    auto keypair = wallet_keypair_from_material(material.mnemonic, material.account_id);
    if (!keypair) return std::unexpected(std::move(keypair.error()));
    auto chat_key = wallet->ed25519_public_key(kChatLabel, 0);
    if (!chat_key) return facade(chat_key.error());
    std::array<std::uint8_t, 32> account_id{};
    std::array<std::uint8_t, 65> identifier_key{};
    std::ranges::copy(account, account_id.begin());
    std::ranges::copy(identifier, identifier_key.begin());
    return ChatPeer{std::move(material), std::move(wallet), std::move(*keypair),
                    account_id,          identifier_key,    std::move(*chat_key)};
}

// For example, a recipient's account bytes give "chat-request:" followed by hex(account_id).
std::string chat_request_channel(const ChatPeer& recipient) {
    return "chat-request:" + hex(recipient.account_id);
}

// Builds three nested layers: a JSON payload signed with the sender's chat key; a signed request
// carrying payload, signature and signer account id as byte arrays; and that request encrypted to
// the recipient's identifier key inside an outer JSON object. The sender's identifier key fills
// both the encryption and identifier fields. nlohmann::json keeps object keys sorted and dump() is
// compact, so the signed bytes are exactly the payload array the verifier later reads.
Result<std::vector<std::uint8_t>> build_chat_request(const ChatPeer& sender,
                                                     const ChatPeer& recipient,
                                                     std::string_view text) {
    const std::string identifier_hex = hex(sender.identifier_key);
    json payload = {{"senderAccountId", hex(sender.account_id)},
                    {"senderEncryptionPubkey", identifier_hex},
                    {"senderIdentifierKey", identifier_hex},
                    {"text", std::string(text)},
                    {"timestamp", now_millis()},
                    {"type", "chat_request"},
                    {"version", 3}};
    const auto payload_bytes = to_bytes(payload.dump());
    auto signature = sender.wallet->chat_sign(payload_bytes);
    if (!signature) return facade(signature.error());
    json signed_request = {{"payload", byte_array(payload_bytes)},
                           {"signature", byte_array(*signature)},
                           {"signerPubkey", byte_array(sender.account_id)}};
    // Encryption goes to the recipient's identifier key; decrypt_and_verify_chat_request decrypts
    // with the recipient's wallet and the sender's key taken from the outer object.
    auto ciphertext =
        sender.wallet->chat_p256_encrypt(recipient.identifier_key, to_bytes(signed_request.dump()));
    if (!ciphertext) return facade(ciphertext.error());
    json encrypted = {{"ciphertext", byte_array(*ciphertext)},
                      {"encrypted", true},
                      {"scheme", "p256-aes-gcm-v2"},
                      {"senderIdentifierKey", identifier_hex},
                      {"version", 4}};
    return to_bytes(encrypted.dump());
}

// Undoes build_chat_request step by step and fails at the first check that does not hold. The
// sender's identifier key in the outer object must equal the expected sender's before anything is
// decrypted. The signer must equal the sender's account id before the sr25519 check, and the
// signature is checked over the payload bytes as received, never over a re-serialised form. The
// type, the text and the hex account id are then compared with what is expected.
Result<> decrypt_and_verify_chat_request(std::span<const std::uint8_t> data,
                                         const ChatPeer& recipient, const ChatPeer& sender,
                                         const velmora_mobile::MobileChatEngine& engine,
                                         std::string_view expected_text) {
    velmora_jsonrpc::Reader reader;
    auto outer = parse_bytes(reader, data);
    if (!outer) return std::unexpected(std::move(outer.error()));
    if (!outer->is_object()) return fail("chat request is not encrypted");
    auto encrypted = outer->member("encrypted");
    // Passes only when the member is present and reads as true.
    if (!encrypted || encrypted->boolean() != true) return fail("chat request is not encrypted");
    auto key_text = outer->member("senderIdentifierKey");
    if (!key_text || !key_text->string()) return fail("missing senderIdentifierKey");
    auto sender_key = parse_hex_vec(*key_text->string());
    if (!sender_key) return std::unexpected(std::move(sender_key.error()));
    if (!same(*sender_key, sender.identifier_key)) return fail("sender identifier key mismatch");
    auto ciphertext = member_bytes(*outer, "ciphertext");
    if (!ciphertext) return std::unexpected(std::move(ciphertext.error()));
    auto plaintext = recipient.wallet->chat_p256_decrypt(*sender_key, *ciphertext);
    if (!plaintext) return facade(plaintext.error());

    // The outer value is done with: the reader takes the next text.
    auto signed_request = parse_bytes(reader, *plaintext);
    if (!signed_request) return std::unexpected(std::move(signed_request.error()));
    if (!signed_request->is_object()) return fail("missing payload");
    auto payload = member_bytes(*signed_request, "payload");
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto signature = member_bytes(*signed_request, "signature");
    if (!signature) return std::unexpected(std::move(signature.error()));
    auto signer = member_bytes(*signed_request, "signerPubkey");
    if (!signer) return std::unexpected(std::move(signer.error()));
    if (!same(*signer, sender.account_id)) return fail("signer pubkey mismatch");
    // The engine's own error and a signature that does not verify fail with different messages.
    auto verified = engine.verify_sr25519(*payload, *signature, *signer);
    if (!verified) return facade(verified.error());
    if (!*verified) return fail("chat request sr25519 signature failed");

    auto fields = parse_bytes(reader, *payload);
    if (!fields) return std::unexpected(std::move(fields.error()));
    // A member that is absent or not a string reads as none and fails its comparison below.
    auto text_of = [&](const char* key) -> std::optional<std::string_view> {
        auto member = fields->member(key);
        return member ? member->string() : std::nullopt;
    };
    const auto type = text_of("type");
    if (!type || *type != "chat_request") return fail("payload is not chat_request");
    const auto text = text_of("text");
    if (!text || *text != expected_text) return fail("chat request text mismatch");
    const auto account = text_of("senderAccountId");
    // The account is compared as text with hex(), so it must be written in exactly the form hex()
    // produces.
    if (!account || *account != hex(sender.account_id)) return fail("sender account id mismatch");
    return {};
}

// Encrypts the text under a key derived from the epoch key, the sender's account, a random
// sequence number and epoch 0. The envelope then records that sequence number and epoch, is signed
// with the sender's ed25519 chat key over the engine's signable bytes, and is encoded.
// decrypt_room_message derives the key again from the envelope's own fields, so the seq and the 0
// here must match what the envelope records.
Result<std::vector<std::uint8_t>> build_room_message(const velmora_mobile::MobileChatEngine& engine,
                                                     const ChatPeer& sender,
                                                     std::span<const std::uint8_t> room_id,
                                                     std::span<const std::uint8_t> epoch_key,
                                                     std::string_view plaintext) {
    // A message key depends on the sender, the sequence number and the epoch only; a fixed
    // sequence number would encrypt every message of every run under one key and nonce.
    const std::uint64_t seq = random_u64();
    auto key = engine.derive_message_key(epoch_key, sender.account_id, seq, 0);
    if (!key) return facade(key.error());
    std::vector<std::uint8_t> text(plaintext.begin(), plaintext.end());
    auto ciphertext = engine.chat_encrypt(*key, sender.account_id, seq, 0, text);
    if (!ciphertext) return facade(ciphertext.error());

    velmora_mobile::MobileChatEnvelope envelope;
    const std::uint64_t millis = now_millis();
    // The id is 16 bytes: the creation millisecond, low byte first, in bytes 0-7 and zeros after,
    // so two envelopes made in the same millisecond get the same id.
    envelope.envelope_id.assign(16, 0);
    for (int i = 0; i < 8; ++i)
        envelope.envelope_id[i] = static_cast<std::uint8_t>(millis >> (8 * i));
    envelope.room_id.assign(room_id.begin(), room_id.end());
    envelope.sender_id.assign(sender.account_id.begin(), sender.account_id.end());
    envelope.sender_seq = seq;
    // No previous message is chained: the hash is all zeros, and the epoch is 0 to match the 0
    // used in key derivation and encryption.
    envelope.prev_sender_hash.assign(32, 0);
    envelope.epoch = 0;
    envelope.opaque_7 = 1;
    envelope.ciphertext = std::move(*ciphertext);
    // Seconds from a second clock read, which can fall just after `millis`; expires_at 0 sets no
    // expiry.
    envelope.created_at = now_millis() / 1000;
    envelope.expires_at = 0;

    const auto signable = engine.envelope_signable_bytes(envelope);
    auto signature = sender.wallet->sign_ed25519(kChatLabel, 0, signable);
    if (!signature) return facade(signature.error());
    // The signature is attached to a copy the engine returns, and that signed copy is what gets
    // encoded.
    auto signed_envelope = engine.attach_envelope_signature(envelope, *signature);
    if (!signed_envelope) return facade(signed_envelope.error());
    auto encoded = engine.encode_envelope(*signed_envelope);
    if (!encoded) return facade(encoded.error());
    return std::move(*encoded);
}

// Checks the room id, then that the sender id is 32 bytes and equals `expected_sender`, then the
// envelope signature under `verifying_key`, all before any decryption. The key is derived from the
// envelope's own sequence number and epoch. The plaintext must be valid UTF-8, and that failure
// carries a second detail text.
Result<std::string> decrypt_room_message(const velmora_mobile::MobileChatEngine& engine,
                                         std::span<const std::uint8_t> data,
                                         std::span<const std::uint8_t> room_id,
                                         std::span<const std::uint8_t> epoch_key,
                                         std::span<const std::uint8_t> expected_sender,
                                         std::span<const std::uint8_t> verifying_key) {
    auto envelope = engine.decode_envelope(data);
    if (!envelope) return facade(envelope.error());
    if (!same(envelope->room_id, room_id)) return fail("room id mismatch");
    if (envelope->sender_id.size() != 32 || !same(envelope->sender_id, expected_sender))
        return fail("envelope sender mismatch");
    auto verified = engine.verify_envelope(*envelope, verifying_key);
    if (!verified) return facade(verified.error());
    if (!*verified) return fail("envelope signature failed");
    auto key = engine.derive_message_key(epoch_key, envelope->sender_id, envelope->sender_seq,
                                         envelope->epoch);
    if (!key) return facade(key.error());
    auto plaintext = engine.chat_decrypt(*key, envelope->sender_id, envelope->sender_seq,
                                         envelope->epoch, envelope->ciphertext);
    if (!plaintext) return facade(plaintext.error());
    std::string text(plaintext->begin(), plaintext->end());
    if (!velmora_text::is_valid_utf8(text))
        return fail("room plaintext is not UTF-8", "invalid utf-8 sequence");
    return text;
}

// Sessions match when both hold the same AES key and each side's session id is the other side's
// peer session id, so Alice's outbound room is Bob's inbound and the reverse.
Result<> ensure_sessions_match(const velmora_mobile::MobileChatP256Session& alice,
                               const velmora_mobile::MobileChatP256Session& bob) {
    if (!std::ranges::equal(alice.aes_key.span(), bob.aes_key.span()))
        return fail("P-256 AES keys differ");
    if (alice.session_id != bob.peer_session_id)
        return fail("Alice outbound room does not match Bob inbound room");
    if (alice.peer_session_id != bob.session_id)
        return fail("Alice inbound room does not match Bob outbound room");
    return {};
}

// The flag is required; its value is a material file path, and the peer takes `name` for its error
// messages.
Result<ChatPeer> peer_from_flag(const Flags& flags, std::string_view flag, std::string_view name) {
    auto path = flags.need(flag);
    if (!path) return std::unexpected(std::move(path.error()));
    auto material = AttestationMaterial::from_file(*path);
    if (!material) return std::unexpected(std::move(material.error()));
    return ChatPeer::from_material(name, std::move(*material));
}

// --alice and --bob are both required and loaded in that order, so Alice's error is reported
// first. A missing --label defaults to the current millisecond count in decimal, so separate runs
// get separate labels.
Result<ChatPair> read_chat_pair(std::string command, std::span<const std::string> args) {
    auto flags = FlagReader(std::move(command))
                     .value("--alice")
                     .value("--bob")
                     .value("--label")
                     .value("--key-dir")
                     .read(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    auto alice = peer_from_flag(*flags, "--alice", "alice");
    if (!alice) return std::unexpected(std::move(alice.error()));
    auto bob = peer_from_flag(*flags, "--bob", "bob");
    if (!bob) return std::unexpected(std::move(bob.error()));
    std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    return ChatPair{std::move(*alice), std::move(*bob), std::move(label)};
}

// Each wallet opens a P-256 session towards the other's account and identifier key, passing none
// for both optional arguments; the pair is returned only when ensure_sessions_match accepts it,
// Alice's session first.
Result<std::pair<velmora_mobile::MobileChatP256Session, velmora_mobile::MobileChatP256Session>>
matched_sessions(const ChatPeer& alice, const ChatPeer& bob) {
    auto mine = alice.wallet->chat_p256_session(bob.account_id, bob.identifier_key, std::nullopt,
                                                std::nullopt);
    if (!mine) return facade(mine.error());
    auto theirs = bob.wallet->chat_p256_session(alice.account_id, alice.identifier_key,
                                                std::nullopt, std::nullopt);
    if (!theirs) return facade(theirs.error());
    if (auto ok = ensure_sessions_match(*mine, *theirs); !ok)
        return std::unexpected(std::move(ok.error()));
    return std::pair{std::move(*mine), std::move(*theirs)};
}

// Wraps the text in double quotes and backslash-escapes quotes and backslashes, then escapes
// control characters in the whole result; for example a"b becomes "a\"b".
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return escape_control(out);
}

}  // namespace quillon
