#pragma once
// The third-generation direct-message engine of one local device: its secrets and every
// pairwise session with remote devices. It starts sessions to the devices of a remote identity
// (inits), accepts inits addressed to this device, encrypts for every session with a remote
// identity, decrypts received messages, and exports and restores sessions. No I/O and no clock:
// callers pass Unix seconds and publish the returned payloads themselves.
//
// Thread: a plain value without locking; one caller at a time.
// Secrets: the local device's secrets and the sessions' keys are wiped on release. Exported
// session bytes hold keys in the clear; the caller keeps them safe.
// Every failed operation leaves the engine unchanged, except accept_dm_init after the X3DH
// response, which has already consumed the named one-time prekey.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/v3/message.hpp"
#include "velmora_crypto/v3/session.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::v3::engine {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

struct ChatV3LocalDevice {
    std::string device_id;
    std::vector<dm::RecipientOneTimePrekeySecret> one_time_prekey_secrets;  // unconsumed
    Key32 xid{};
    velmora_secret::SecretArray<32> signing_seed;  // Ed25519; signs inits and messages
    Key32 signing_public_key{};
    velmora_secret::SecretArray<32> agreement_secret;  // X25519
    velmora_secret::SecretArray<32> signed_prekey_secret;
    std::uint32_t signed_prekey_id = 0;

    // Returns: a deep copy (secrets in their own wiping buffers).
    ChatV3LocalDevice clone() const;
};

// Orders by remote XID, then remote device id (a prefix first), then room id.
struct ChatV3DmSessionKey {
    Key32 remote_xid{};
    std::string remote_device_id;
    Key32 room_id{};
    auto operator<=>(const ChatV3DmSessionKey&) const = default;
    bool operator==(const ChatV3DmSessionKey&) const = default;
};

struct ChatV3PreparedDmInit {
    ChatV3DmSessionKey session_key;
    std::string remote_device_id;
    std::string topic;  // the recipient device's inbox topic
    Bytes payload;      // the signed init, published form
    dm::DmInitRecord record;
};

struct ChatV3AcceptedDmInit {
    ChatV3DmSessionKey session_key;
    std::string remote_device_id;  // the init's sender device
    std::optional<std::uint32_t> used_one_time_prekey_id;
};

struct ChatV3PreparedDmMessage {
    ChatV3DmSessionKey session_key;
    std::string remote_device_id;
    std::string topic;  // dm_message_topic of the room id
    Bytes payload;      // the signed record, published form
    message::DmMessageRecord record;
};

struct ChatV3ReceivedDmMessage {
    ChatV3DmSessionKey session_key;
    std::string sender_device_id;
    std::uint64_t sender_seq = 0;
    Bytes plaintext;
};

struct ChatV3StoredDmSession {
    ChatV3DmSessionKey session_key;
    Bytes state;         // stored session, format 1
    Key32 commitment{};  // SHA-256 of state
};

class ChatV3DmEngine {
  public:
    // `random` supplies the X3DH ephemeral secrets; it must outlive the engine.
    explicit ChatV3DmEngine(ChatV3LocalDevice local_device,
                            velmora_secret::RandomSource& random = velmora_secret::system_random());

    // One init per id, in order. All or nothing: every device is resolved and checked before
    // any session is made, and sessions enter the engine only when every init succeeded.
    // Returns: the prepared inits, to publish on their topics.
    // Errors: those of verify_device_prekeys; InvalidEnvelope "device {} not found".
    std::expected<std::vector<ChatV3PreparedDmInit>, ChatError> start_dm_fanout(
        const identity::ChatIdentityRecord& remote, std::span<const std::string> device_ids,
        std::uint64_t created_at, std::uint64_t expires_at);
    std::expected<std::vector<ChatV3PreparedDmInit>, ChatError> start_dm_to_all_devices(
        const identity::ChatIdentityRecord& remote, std::uint64_t created_at,
        std::uint64_t expires_at);

    // Returns: the new session's key, the sender device and the one-time prekey id consumed.
    // Errors: "dm init sender_xid does not match sender identity", "device {} not found",
    // "dm session already exists" (a replayed init; refused before any prekey is consumed),
    // "recipient session failed: {}", and those of the init checks.
    std::expected<ChatV3AcceptedDmInit, ChatError> accept_dm_init(
        std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender);

    // One message per session with the XID, in key order. All or nothing.
    // Returns: the prepared messages, to publish on their topics.
    // Error: InvalidEnvelope "no active dm sessions for remote xid".
    std::expected<std::vector<ChatV3PreparedDmMessage>, ChatError> encrypt_dm_fanout(
        std::span<const std::uint8_t, 32> remote_xid, std::span<const std::uint8_t> plaintext,
        std::uint64_t created_at, std::uint64_t expires_at);
    // Returns: the prepared message. Error: InvalidEnvelope "dm session not found".
    std::expected<ChatV3PreparedDmMessage, ChatError> encrypt_dm_for_session(
        const ChatV3DmSessionKey& key, std::span<const std::uint8_t> plaintext,
        std::uint64_t created_at, std::uint64_t expires_at);

    // Only the exact next sequence number of the session opens.
    // Returns: the session, sender device, sequence number and plaintext (a plain vector).
    // Errors: "message sender_xid does not match sender identity", "device {} not found",
    // "dm session not found", and those of the record checks and decryption.
    std::expected<ChatV3ReceivedDmMessage, ChatError> decrypt_dm(
        std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender);

    // Returns: one stored session per session, in key order (keys in the clear: see above).
    std::vector<ChatV3StoredDmSession> export_dm_sessions() const;
    // Errors: those of decode_dm_session_state; InvalidEnvelope "stored session does not
    // belong to local device", "stored session is older than the live session" (a snapshot
    // behind the session under the same key would reuse message keys and nonces).
    // Returns: the restored session's key.
    std::expected<ChatV3DmSessionKey, ChatError> restore_dm_session(
        std::span<const std::uint8_t> stored);

    const ChatV3LocalDevice& local_device() const { return local_; }
    const std::map<ChatV3DmSessionKey, session::DmSessionState>& sessions() const {
        return sessions_;
    }

  private:
    x3dh::X3dhIdentity x3dh_identity() const;

    // The signing seed expanded once: every message is signed with it.
    std::expected<message::DmMessageRecord, ChatError> encrypt_signed(
        session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
        std::uint64_t created_at, std::uint64_t expires_at) const;

    ChatV3LocalDevice local_;
    velmora_secret::SecretArray<64> signing_key_;
    std::map<ChatV3DmSessionKey, session::DmSessionState> sessions_;
    velmora_secret::RandomSource* random_;
};

// Returns: "chat/v3/dm/" followed by the 64 lowercase hex digits of the room id.
std::string dm_message_topic(std::span<const std::uint8_t, 32> room_id);

}  // namespace velmora_crypto::v3::engine
