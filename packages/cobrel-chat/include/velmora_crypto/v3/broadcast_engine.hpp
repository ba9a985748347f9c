#pragma once
// The third-generation broadcast engine of one local device: its own sending chains and the
// receiving chains of other devices, keyed by (channel, sender XID, sender device,
// generation). Starts generations (with their signed distributions), accepts distributions,
// encrypts and decrypts broadcasts, and persists and restores chains through a store that also
// remembers which payloads were seen. No I/O and no clock.
//
// Thread: a plain value; one caller at a time, and the store is used within the same call.
// A failure before an insertion leaves the engine unchanged; a failed decrypt leaves every
// state unchanged.
// Secrets: chain keys live in wiping buffers inside the engine; a stored state (and so every
// store) holds them in the clear, and keeping it safe is the caller's job.
// Errors: ChatError; "broadcast sender-key state not found" wherever a key names no state.
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/identity.hpp"

namespace velmora_crypto::v3::engine {

// Orders by channel, sender XID, sender device id (a prefix first), then generation.
struct ChatV3BroadcastStateKey {
    Key32 channel_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    std::uint64_t generation = 0;
    auto operator<=>(const ChatV3BroadcastStateKey&) const = default;
    bool operator==(const ChatV3BroadcastStateKey&) const = default;
};

struct ChatV3StoredBroadcastState {
    std::string local_device_id;
    ChatV3BroadcastStateKey state_key;
    Bytes state;  // stored sender-key state, format 1
    Key32 local_xid{};
    Key32 commitment{};  // SHA-256 of state
};

// What the broadcast engine needs of a store. Every operation returns its result or a
// ChatError, which the engine passes on unchanged.
template <typename S>
concept ChatV3Store = requires(S& s, const S& cs, ChatV3StoredBroadcastState state, const Key32& id,
                               std::string_view device) {
    { s.save_broadcast_state(std::move(state)) } -> std::same_as<std::expected<void, ChatError>>;
    {
        cs.load_broadcast_states(id, device)
        } -> std::same_as<std::expected<std::vector<ChatV3StoredBroadcastState>, ChatError>>;
    { cs.has_seen_broadcast_message(id) } -> std::same_as<std::expected<bool, ChatError>>;
    { s.mark_broadcast_message_seen(id) } -> std::same_as<std::expected<bool, ChatError>>;
};

// Kept in memory and lost with the value; no limits, no expiry. Never fails.
class ChatV3InMemoryStore {
  public:
    std::expected<void, ChatError> save_broadcast_state(ChatV3StoredBroadcastState state);
    // Returns: copies of the states of exactly this local XID and device id, in key order.
    std::expected<std::vector<ChatV3StoredBroadcastState>, ChatError> load_broadcast_states(
        const Key32& local_xid, std::string_view local_device_id) const;
    // Returns: whether the id was marked seen.
    std::expected<bool, ChatError> has_seen_broadcast_message(const Key32& id) const;
    // Returns: true when the id was new.
    std::expected<bool, ChatError> mark_broadcast_message_seen(const Key32& id);

  private:
    using StateKey = std::tuple<Key32, std::string, ChatV3BroadcastStateKey>;
    std::map<StateKey, ChatV3StoredBroadcastState> states_;
    std::set<Key32> seen_;
};
static_assert(ChatV3Store<ChatV3InMemoryStore>);

struct ChatV3PreparedBroadcastDistribution {
    ChatV3BroadcastStateKey state_key;
    std::string topic;
    Bytes payload;  // the signed record, published form
    broadcast::SenderKeyDistributionRecord record;
};

struct ChatV3AcceptedBroadcastDistribution {
    ChatV3BroadcastStateKey state_key;
    std::string sender_device_id;
};

struct ChatV3PreparedBroadcastMessage {
    ChatV3BroadcastStateKey state_key;
    std::string topic;
    Bytes payload;
    broadcast::BroadcastMessageRecord record;
};

struct ChatV3ReceivedBroadcastMessage {
    ChatV3BroadcastStateKey state_key;
    std::string sender_device_id;
    Bytes plaintext;
    std::uint64_t sender_seq = 0;
};

// Returns: one audience entry per device of the record, in record order.
std::vector<broadcast::BroadcastAudienceDevice> audience_for_all_devices(
    const identity::ChatIdentityRecord& member);

// Returns: SHA-256 of a message payload: its id in the seen set.
Key32 broadcast_message_id(std::span<const std::uint8_t> payload);
// Returns: "chat/v3/broadcast/{hex channel}", then "/message" or "/distribution/{generation}".
std::string broadcast_topic(std::span<const std::uint8_t, 32> channel_id);
std::string broadcast_message_topic(std::span<const std::uint8_t, 32> channel_id);
std::string broadcast_distribution_topic(std::span<const std::uint8_t, 32> channel_id,
                                         std::uint64_t generation);

class ChatV3BroadcastEngine {
  public:
    // `random` supplies the sealed box's keys and nonces; it must outlive the engine.
    explicit ChatV3BroadcastEngine(
        ChatV3LocalDevice local_device,
        velmora_secret::RandomSource& random = velmora_secret::system_random());

    // Returns: the signed distribution to publish; the sending state enters the engine.
    // Errors: "broadcast sender-key state already exists", "broadcast sender-key generation is
    // older than restored state", and those of the distribution.
    std::expected<ChatV3PreparedBroadcastDistribution, ChatError> start_broadcast_generation(
        std::span<const std::uint8_t, 32> channel_id, std::uint64_t generation,
        std::span<const std::uint8_t, 32> initial_chain_key,
        std::span<const broadcast::BroadcastAudienceDevice> audience, std::uint64_t created_at);
    // The receiving state of a distribution addressed to this device, signed by a device of
    // `sender`. Returns: the new state's key and the sender device. Errors: the record decoder's,
    // "broadcast distribution sender_xid does not match sender identity", those of
    // verify_device_prekeys, "device {} not found", those of opening the distribution, and those of
    // ensure_broadcast_state_can_insert.
    std::expected<ChatV3AcceptedBroadcastDistribution, ChatError> accept_broadcast_distribution(
        std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender);
    // The next message of one of this device's own sending chains (the chain advances).
    // Returns: the signed message to publish.
    // Errors: not found, "local device is not the sender for this broadcast state", the
    // encryption's.
    std::expected<ChatV3PreparedBroadcastMessage, ChatError> encrypt_broadcast(
        const ChatV3BroadcastStateKey& key, std::span<const std::uint8_t> plaintext,
        std::uint64_t created_at, std::uint64_t expires_at);
    // Returns: the state key, sender device, sequence number and plaintext (a plain vector).
    // Errors: the record decoder's, "broadcast message sender_xid does not match sender
    // identity", those of verify_device_prekeys, "device {} not found", not found (no state for
    // the record's channel, sender and generation), and the signature and decryption checks.
    std::expected<ChatV3ReceivedBroadcastMessage, ChatError> decrypt_broadcast(
        std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender);
    // Returns: the restored state's key. Errors: "stored broadcast state does not belong to local
    // device", "stored broadcast state
    // commitment mismatch", the state decoder's, "stored broadcast state key mismatch", and
    // those of ensure_broadcast_state_can_insert.
    std::expected<ChatV3BroadcastStateKey, ChatError> restore_broadcast_state(
        const ChatV3StoredBroadcastState& stored);
    // Succeeds when neither this key nor a later generation of the same chain is held.
    // Errors: "broadcast sender-key state already exists", "broadcast sender-key generation is
    // older than restored state".
    std::expected<void, ChatError> ensure_broadcast_state_can_insert(
        const ChatV3BroadcastStateKey& key) const;
    // Returns: the stored form of one held state (keys in the clear). Error: "broadcast sender-key
    // state not found".
    std::expected<ChatV3StoredBroadcastState, ChatError> stored_broadcast_state(
        const ChatV3BroadcastStateKey& key) const;

    // Saves one held state to `store`. Errors: not found, the store's.
    template <ChatV3Store Store>
    std::expected<void, ChatError> persist_broadcast_state(Store& store,
                                                           const ChatV3BroadcastStateKey& key) {
        auto stored = stored_broadcast_state(key);
        if (!stored) return std::unexpected(std::move(stored.error()));
        return store.save_broadcast_state(std::move(*stored));
    }

    // The operations above, each followed by persisting the state it changed. Returns: as
    // above. Errors: as above, then the store's (the engine has changed by then).
    template <ChatV3Store Store>
    std::expected<ChatV3PreparedBroadcastDistribution, ChatError>
    start_broadcast_generation_with_store(
        Store& store, std::span<const std::uint8_t, 32> channel_id, std::uint64_t generation,
        std::span<const std::uint8_t, 32> initial_chain_key,
        std::span<const broadcast::BroadcastAudienceDevice> audience, std::uint64_t created_at) {
        return persisted(
            store, start_broadcast_generation(channel_id, generation, initial_chain_key, audience,
                                              created_at));
    }
    template <ChatV3Store Store>
    std::expected<ChatV3AcceptedBroadcastDistribution, ChatError>
    accept_broadcast_distribution_with_store(Store& store, std::span<const std::uint8_t> payload,
                                             const identity::ChatIdentityRecord& sender) {
        return persisted(store, accept_broadcast_distribution(payload, sender));
    }
    template <ChatV3Store Store>
    std::expected<ChatV3PreparedBroadcastMessage, ChatError> encrypt_broadcast_with_store(
        Store& store, const ChatV3BroadcastStateKey& key, std::span<const std::uint8_t> plaintext,
        std::uint64_t created_at, std::uint64_t expires_at) {
        return persisted(store, encrypt_broadcast(key, plaintext, created_at, expires_at));
    }
    // A payload seen before is refused before it is decoded (InvalidEnvelope "broadcast message
    // was already seen"); one that fails is not marked. Its state is persisted before it is
    // marked seen: the stored state refuses the message at its sequence number whatever its
    // bytes, the seen mark only these bytes, so a stop between the two never leaves a stored
    // state that would take the message again in other bytes.
    template <ChatV3Store Store>
    std::expected<ChatV3ReceivedBroadcastMessage, ChatError> decrypt_broadcast_with_store(
        Store& store, std::span<const std::uint8_t> payload,
        const identity::ChatIdentityRecord& sender) {
        const auto id = broadcast_message_id(payload);
        auto seen = store.has_seen_broadcast_message(id);
        if (!seen) return std::unexpected(std::move(seen.error()));
        if (*seen)
            return std::unexpected(
                ChatError::invalid_envelope("broadcast message was already seen"));
        auto result = persisted(store, decrypt_broadcast(payload, sender));
        if (!result) return result;
        if (auto marked = store.mark_broadcast_message_seen(id); !marked)
            return std::unexpected(std::move(marked.error()));
        return result;
    }
    // The first failure ends it; states restored before it stay. Returns: the restored keys.
    // Errors: the store's, those of restore_broadcast_state.
    template <ChatV3Store Store>
    std::expected<std::vector<ChatV3BroadcastStateKey>, ChatError>
    restore_broadcast_states_from_store(Store& store) {
        auto stored = store.load_broadcast_states(local_device_.xid, local_device_.device_id);
        if (!stored) return std::unexpected(std::move(stored.error()));
        std::vector<ChatV3BroadcastStateKey> keys;
        keys.reserve(stored->size());
        for (const auto& s : *stored) {
            auto key = restore_broadcast_state(s);
            if (!key) return std::unexpected(std::move(key.error()));
            keys.push_back(std::move(*key));
        }
        return keys;
    }

    const ChatV3LocalDevice& local_device() const { return local_device_; }
    const std::map<ChatV3BroadcastStateKey, broadcast::BroadcastSenderKeyState>& states() const {
        return states_;
    }

  private:
    template <ChatV3Store Store, typename Result>
    std::expected<Result, ChatError> persisted(Store& store, std::expected<Result, ChatError> r) {
        if (!r) return r;
        if (auto ok = persist_broadcast_state(store, r->state_key); !ok)
            return std::unexpected(std::move(ok.error()));
        return r;
    }
    void insert(broadcast::BroadcastSenderKeyState state);

    ChatV3LocalDevice local_device_;
    velmora_secret::RandomSource* random_;
    Key32 agreement_public_key_{};
    std::map<ChatV3BroadcastStateKey, broadcast::BroadcastSenderKeyState> states_;
};

}  // namespace velmora_crypto::v3::engine
