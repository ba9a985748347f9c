/*
 * Holds one local device's broadcast sender-key states in memory, keyed by channel, sender, sender
 * device and generation, and routes distribution and message records through the broadcast
 * functions. Starting a generation or accepting a distribution creates a state; encrypt_broadcast
 * and decrypt_broadcast then advance the matching state in place. stored_broadcast_state and
 * restore_broadcast_state move states to and from a commitment-checked storage form. Each of the
 * three paths that insert first passes ensure_broadcast_state_can_insert, which refuses a
 * duplicate key and a generation older than one already held for the same sender device.
 * ChatV3InMemoryStore is a separate map-backed store for stored states and seen message ids.
 */
#include "velmora_crypto/v3/broadcast_engine.hpp"

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast_storage.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_crypto::v3::engine {

namespace {

constexpr auto envelope = detail::envelope_error;

ChatV3BroadcastStateKey key_of(const broadcast::BroadcastSenderKeyState& s) {
    return {s.channel_id, s.sender_xid, s.sender_device_id, s.generation};
}

std::unexpected<ChatError> not_found() {
    return envelope("broadcast sender-key state not found");
}

}  // namespace

// ---- store ----

std::expected<void, ChatError> ChatV3InMemoryStore::save_broadcast_state(
    ChatV3StoredBroadcastState state) {
    // The store key includes the local xid and device id, so states of different local devices
    // never collide; a repeated key replaces the earlier entry.
    StateKey key{state.local_xid, state.local_device_id, state.state_key};
    states_.insert_or_assign(std::move(key), std::move(state));
    return {};
}

std::expected<std::vector<ChatV3StoredBroadcastState>, ChatError>
ChatV3InMemoryStore::load_broadcast_states(const Key32& local_xid,
                                           std::string_view local_device_id) const {
    std::vector<ChatV3StoredBroadcastState> out;
    // Linear scan of every stored state, filtering on the stored value's own fields.
    for (const auto& [key, value] : states_) {
        if (value.local_xid == local_xid && value.local_device_id == local_device_id)
            out.push_back(value);
    }
    return out;
}

std::expected<bool, ChatError> ChatV3InMemoryStore::has_seen_broadcast_message(
    const Key32& id) const {
    return seen_.contains(id);
}

std::expected<bool, ChatError> ChatV3InMemoryStore::mark_broadcast_message_seen(const Key32& id) {
    // Returns true only the first time an id is marked and false for a repeat, so one call both
    // records and detects a replay.
    return seen_.insert(id).second;
}

// ---- free functions ----

std::vector<broadcast::BroadcastAudienceDevice> audience_for_all_devices(
    const identity::ChatIdentityRecord& member) {
    std::vector<broadcast::BroadcastAudienceDevice> out;
    out.reserve(member.devices.size());
    // One audience entry per device of the member, each carrying the member's xid.
    for (const auto& d : member.devices)
        out.push_back({member.xid, d.device_id, d.agreement_key});
    return out;
}

// The id is SHA-256 of the whole encoded payload, so any byte difference gives a different id.
Key32 broadcast_message_id(std::span<const std::uint8_t> payload) {
    return primitives::sha256(payload);
}

std::string broadcast_topic(std::span<const std::uint8_t, 32> channel_id) {
    return "chat/v3/broadcast/" + velmora_text::hex(channel_id);
}
std::string broadcast_message_topic(std::span<const std::uint8_t, 32> channel_id) {
    return broadcast_topic(channel_id) + "/message";
}
std::string broadcast_distribution_topic(std::span<const std::uint8_t, 32> channel_id,
                                         std::uint64_t generation) {
    // For generation 5 this yields the channel's hex topic followed by "/distribution/5".
    return broadcast_topic(channel_id) + "/distribution/" + std::to_string(generation);
}

// ---- engine ----

ChatV3BroadcastEngine::ChatV3BroadcastEngine(ChatV3LocalDevice local_device,
                                             velmora_secret::RandomSource& random)
    : local_device_(std::move(local_device)), random_(&random) {
    // Derived once from the agreement secret; accept_broadcast_distribution uses it to pick the
    // local wrap.
    agreement_public_key_ =
        velmora_crypto::detail::x25519_public_key(local_device_.agreement_secret.span());
}

std::expected<void, ChatError> ChatV3BroadcastEngine::ensure_broadcast_state_can_insert(
    const ChatV3BroadcastStateKey& key) const {
    if (states_.contains(key)) return envelope("broadcast sender-key state already exists");
    // The chain's generations are contiguous in key order: look at the one after this key.
    const auto next = states_.upper_bound(key);
    if (next != states_.end() && next->first.channel_id == key.channel_id &&
        next->first.sender_xid == key.sender_xid &&
        next->first.sender_device_id == key.sender_device_id)
        return envelope("broadcast sender-key generation is older than restored state");
    return {};
}

// emplace never overwrites, which is why every caller runs the insert check first.
void ChatV3BroadcastEngine::insert(broadcast::BroadcastSenderKeyState state) {
    auto key = key_of(state);
    states_.emplace(std::move(key), std::move(state));
}

std::expected<ChatV3PreparedBroadcastDistribution, ChatError>
ChatV3BroadcastEngine::start_broadcast_generation(
    std::span<const std::uint8_t, 32> channel_id, std::uint64_t generation,
    std::span<const std::uint8_t, 32> initial_chain_key,
    std::span<const broadcast::BroadcastAudienceDevice> audience, std::uint64_t created_at) {
    broadcast::BroadcastSenderKeyState state;
    std::copy(channel_id.begin(), channel_id.end(), state.channel_id.begin());
    state.sender_xid = local_device_.xid;
    state.sender_device_id = local_device_.device_id;
    state.generation = generation;
    state.audience_hash = broadcast::broadcast_audience_hash(audience);
    state.chain_key = velmora_secret::SecretArray<32>(initial_chain_key);
    // The state is inserted only after the distribution has been built and the key found free, so
    // any failure leaves states_ unchanged.
    auto record = broadcast::prepare_sender_key_distribution(
        state, audience, local_device_.signing_seed.span(), created_at, *random_);
    if (!record) return std::unexpected(std::move(record.error()));
    auto key = key_of(state);
    if (auto ok = ensure_broadcast_state_can_insert(key); !ok)
        return std::unexpected(std::move(ok.error()));
    insert(std::move(state));
    auto payload = record->to_cbor_data();
    return ChatV3PreparedBroadcastDistribution{std::move(key),
                                               broadcast_distribution_topic(channel_id, generation),
                                               std::move(payload), std::move(*record)};
}

std::expected<ChatV3AcceptedBroadcastDistribution, ChatError>
ChatV3BroadcastEngine::accept_broadcast_distribution(std::span<const std::uint8_t> payload,
                                                     const identity::ChatIdentityRecord& sender) {
    auto record = broadcast::SenderKeyDistributionRecord::from_cbor_data(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    // The record must name the supplied identity before any of its devices are trusted.
    if (record->sender_xid != sender.xid)
        return envelope("broadcast distribution sender_xid does not match sender identity");
    // The sender's device records are verified before one of them supplies the signing key.
    if (auto ok = identity::verify_device_prekeys(sender); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto* device = identity::find_device(sender, record->sender_device_id);
    if (!device) return envelope("device " + record->sender_device_id + " not found");
    // Verifies the distribution with the sender device's signing key and unwraps it with the local
    // agreement key pair.
    auto state = broadcast::accept_sender_key_distribution(
        *record, local_device_.xid, local_device_.device_id, local_device_.agreement_secret.span(),
        agreement_public_key_, device->signing_key);
    if (!state) return std::unexpected(std::move(state.error()));
    auto key = key_of(*state);
    if (auto ok = ensure_broadcast_state_can_insert(key); !ok)
        return std::unexpected(std::move(ok.error()));
    insert(std::move(*state));
    return ChatV3AcceptedBroadcastDistribution{std::move(key), record->sender_device_id};
}

std::expected<ChatV3PreparedBroadcastMessage, ChatError> ChatV3BroadcastEngine::encrypt_broadcast(
    const ChatV3BroadcastStateKey& key, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) {
    const auto it = states_.find(key);
    if (it == states_.end()) return not_found();
    auto& state = it->second;
    // Only the local device may encrypt under a state it sends on; states accepted from other
    // senders are refused.
    if (state.sender_xid != local_device_.xid || state.sender_device_id != local_device_.device_id)
        return envelope("local device is not the sender for this broadcast state");
    // Advances the stored state in place, so the next call uses the next sender_seq.
    auto record = broadcast::encrypt_broadcast_message(
        state, plaintext, local_device_.signing_seed.span(), created_at, expires_at);
    if (!record) return std::unexpected(std::move(record.error()));
    auto payload = record->to_cbor_data();
    return ChatV3PreparedBroadcastMessage{it->first, broadcast_message_topic(record->channel_id),
                                          std::move(payload), std::move(*record)};
}

std::expected<ChatV3ReceivedBroadcastMessage, ChatError> ChatV3BroadcastEngine::decrypt_broadcast(
    std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender) {
    auto record = broadcast::BroadcastMessageRecord::from_cbor_data(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    if (record->sender_xid != sender.xid)
        return envelope("broadcast message sender_xid does not match sender identity");
    if (auto ok = identity::verify_device_prekeys(sender); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto* device = identity::find_device(sender, record->sender_device_id);
    if (!device) return envelope("device " + record->sender_device_id + " not found");
    // The state is looked up from the record's own header; without an accepted distribution for
    // that generation the message cannot be read.
    ChatV3BroadcastStateKey key{record->channel_id, record->sender_xid, record->sender_device_id,
                                record->generation};
    const auto it = states_.find(key);
    if (it == states_.end()) return not_found();
    // Decryption updates the stored state in place, moving its chain or consuming a kept skipped
    // key.
    auto plaintext = broadcast::decrypt_broadcast_message(it->second, *record, device->signing_key);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    return ChatV3ReceivedBroadcastMessage{std::move(key), record->sender_device_id,
                                          std::move(*plaintext), record->sender_seq};
}

std::expected<ChatV3BroadcastStateKey, ChatError> ChatV3BroadcastEngine::restore_broadcast_state(
    const ChatV3StoredBroadcastState& stored) {
    // The state must belong to this device, and its commitment is recomputed over the stored bytes
    // before they are decoded.
    if (stored.local_xid != local_device_.xid || stored.local_device_id != local_device_.device_id)
        return envelope("stored broadcast state does not belong to local device");
    if (storage::broadcast_sender_key_state_commitment(stored.state) != stored.commitment)
        return envelope("stored broadcast state commitment mismatch");
    auto state = storage::decode_broadcast_sender_key_state(stored.state);
    if (!state) return std::unexpected(std::move(state.error()));
    auto key = key_of(*state);
    // The decoded state's key must equal the key it was stored under.
    if (key != stored.state_key) return envelope("stored broadcast state key mismatch");
    if (auto ok = ensure_broadcast_state_can_insert(key); !ok)
        return std::unexpected(std::move(ok.error()));
    insert(std::move(*state));
    return key;
}

std::expected<ChatV3StoredBroadcastState, ChatError> ChatV3BroadcastEngine::stored_broadcast_state(
    const ChatV3BroadcastStateKey& key) const {
    const auto it = states_.find(key);
    if (it == states_.end()) return not_found();
    ChatV3StoredBroadcastState out;
    out.local_device_id = local_device_.device_id;
    out.state_key = key;
    // The commitment is computed over these encoded bytes, the same check restore_broadcast_state
    // repeats.
    out.state = storage::encode_broadcast_sender_key_state(it->second);
    out.local_xid = local_device_.xid;
    out.commitment = storage::broadcast_sender_key_state_commitment(out.state);
    return out;
}

}  // namespace velmora_crypto::v3::engine
