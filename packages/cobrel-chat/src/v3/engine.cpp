/*
 * Keeps one local device's DM sessions in a map keyed by remote xid, remote device and room id,
 * and drives them: starting sessions as initiator, accepting inits as recipient, encrypting,
 * decrypting, exporting and restoring. Each incoming record is checked against the sender's
 * identity record and the named device's signing key before its session is used. start_dm_fanout
 * and encrypt_dm_fanout build the new states first and write them into the map only once all have
 * succeeded, so a failure leaves the map as it was. Outgoing records are signed with the local
 * device key, which is expanded once in the constructor.
 */
#include "velmora_crypto/v3/engine.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "../keys.hpp"
#include "prekey_bundle.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/v3/storage.hpp"
#include "velmora_crypto/x3dh.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_crypto::v3::engine {

namespace {

constexpr auto envelope = detail::envelope_error;

// This is the key a session is stored under; accept_dm_init and decrypt_dm rebuild the same triple
// from record fields.
ChatV3DmSessionKey key_of(const session::DmSessionState& s) {
    return {s.remote_xid, s.remote_device_id, s.room_id};
}

}  // namespace

// Deep copy: each secret is cloned, not shared.
ChatV3LocalDevice ChatV3LocalDevice::clone() const {
    ChatV3LocalDevice c;
    c.device_id = device_id;
    for (const auto& o : one_time_prekey_secrets)
        c.one_time_prekey_secrets.push_back(o.clone());
    c.xid = xid;
    c.signing_seed = signing_seed.clone();
    c.signing_public_key = signing_public_key;
    c.agreement_secret = agreement_secret.clone();
    c.signed_prekey_secret = signed_prekey_secret.clone();
    c.signed_prekey_id = signed_prekey_id;
    return c;
}

// random is held by pointer, so it must outlive the engine. The signing seed is expanded once here
// and reused for every signature.
ChatV3DmEngine::ChatV3DmEngine(ChatV3LocalDevice local_device, velmora_secret::RandomSource& random)
    : local_(std::move(local_device)),
      signing_key_(velmora_crypto::detail::ed25519_expand(local_.signing_seed.span())),
      random_(&random) {}

std::expected<message::DmMessageRecord, ChatError> ChatV3DmEngine::encrypt_signed(
    session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) const {
    // Encrypting advances the session passed in; the signature is then set over the record's
    // unsigned encoding.
    auto record = message::encrypt_unsigned_dm_message(session, plaintext, created_at, expires_at);
    if (!record) return record;
    record->signature = velmora_crypto::detail::ed25519_sign_expanded(
        signing_key_, message::encode_dm_message_record(*record, false));
    return record;
}

x3dh::X3dhIdentity ChatV3DmEngine::x3dh_identity() const {
    // The X3DH identity is rebuilt from the stored signing seed and agreement secret on each call.
    return x3dh::X3dhIdentity::from_secrets(local_.signing_seed.span(),
                                            local_.agreement_secret.span());
}

std::expected<std::vector<ChatV3PreparedDmInit>, ChatError> ChatV3DmEngine::start_dm_fanout(
    const identity::ChatIdentityRecord& remote, std::span<const std::string> device_ids,
    std::uint64_t created_at, std::uint64_t expires_at) {
    std::vector<ChatV3PreparedDmInit> prepared;
    // With no ids there is nothing to do, and the remote record is not checked.
    if (device_ids.empty()) return prepared;

    // Resolve every device before anything is drawn or made. The record is checked once, here:
    // its cost grows with its devices, and so does the number of devices asked for.
    if (auto ok = identity::verify_device_prekeys(remote); !ok)
        return std::unexpected(std::move(ok.error()));
    // The first device of each id, as find_device takes it (the check refuses repeated ids).
    std::map<std::string_view, const identity::DeviceRecord*> by_id;
    for (const auto& d : remote.devices)
        by_id.emplace(d.device_id, &d);
    std::vector<std::pair<const identity::DeviceRecord*, x3dh::X3dhPrekeyBundle>> targets;
    targets.reserve(device_ids.size());
    // An unknown id fails before any randomness is drawn, so a bad request leaves the sessions
    // untouched.
    for (const auto& id : device_ids) {
        const auto found = by_id.find(id);
        if (found == by_id.end()) return envelope("device " + id + " not found");
        targets.emplace_back(found->second, detail::prekey_bundle_of(*found->second));
    }

    const auto local_identity = x3dh_identity();
    std::vector<session::DmSessionState> made;
    // Each target gets its own X3DH initiation, so each device gets its own ephemeral key, shared
    // secret and room id.
    for (const auto& [device, bundle] : targets) {
        auto init = x3dh::initiate(local_identity, bundle, *random_);
        if (!init) return std::unexpected(std::move(init.error()));
        dm::DmInitRecord record;
        record.version = 3;
        record.room_id = x3dh::derive_room_id(init->shared_secret.span());
        record.sender_xid = local_.xid;
        record.sender_device_id = local_.device_id;
        record.recipient_xid = remote.xid;
        record.recipient_device_id = device->device_id;
        record.recipient_signed_prekey_id = device->signed_prekey.id;
        // prekey_bundle_of offered the first one-time prekey, so that is the id named when X3DH
        // used one.
        if (init->used_one_time_prekey)
            record.recipient_one_time_prekey_id = device->one_time_prekeys.front().id;
        record.sender_agreement_public_key = local_identity.agreement_public_key;
        record.sender_ephemeral_public_key = init->ephemeral_public_key;
        record.created_at = created_at;
        record.expires_at = expires_at;
        // After signing, prepare_dm_init_publish verifies the record against the local public key,
        // so a seed that does not match that key fails here.
        record = dm::sign_dm_init_record(record, local_.signing_seed.span());
        auto publish = dm::prepare_dm_init_publish(record, local_.signing_public_key);
        if (!publish) return std::unexpected(std::move(publish.error()));
        // The session is built from the signed record and takes ownership of the shared secret.
        auto session = session::DmSessionState::from_initiator(record, local_.signing_public_key,
                                                               std::move(init->shared_secret));
        if (!session) return std::unexpected(std::move(session.error()));
        prepared.push_back({key_of(*session), device->device_id, std::move(publish->first),
                            std::move(publish->second), std::move(record)});
        made.push_back(std::move(*session));
    }
    // Sessions enter the map only now; if any device above failed, the call has already returned
    // with nothing stored. An existing session under the same key is replaced.
    for (auto& session : made) {
        auto key = key_of(session);
        sessions_.insert_or_assign(std::move(key), std::move(session));
    }
    return prepared;
}

std::expected<std::vector<ChatV3PreparedDmInit>, ChatError> ChatV3DmEngine::start_dm_to_all_devices(
    const identity::ChatIdentityRecord& remote, std::uint64_t created_at,
    std::uint64_t expires_at) {
    std::vector<std::string> ids;
    // Every device of the record is targeted; repeated ids are refused by the check inside
    // start_dm_fanout.
    for (const auto& d : remote.devices)
        ids.push_back(d.device_id);
    return start_dm_fanout(remote, ids, created_at, expires_at);
}

std::expected<ChatV3AcceptedDmInit, ChatError> ChatV3DmEngine::accept_dm_init(
    std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender) {
    auto record = dm::DmInitRecord::from_cbor_data(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    // The payload must name the given sender identity before that identity's device list is
    // trusted.
    if (record->sender_xid != sender.xid)
        return envelope("dm init sender_xid does not match sender identity");
    if (auto ok = identity::verify_device_prekeys(sender); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto* device = identity::find_device(sender, record->sender_device_id);
    if (!device) return envelope("device " + record->sender_device_id + " not found");
    // The payload is decoded again and checked to be addressed to this device and signed by the
    // sender device's key.
    auto verified =
        dm::parse_dm_init_response(payload, local_.xid, local_.device_id, device->signing_key);
    if (!verified) return std::unexpected(std::move(verified.error()));
    // The same init again would restart the session's chains at 0 under the same keys.
    ChatV3DmSessionKey key{verified->sender_xid, verified->sender_device_id, verified->room_id};
    if (sessions_.contains(key)) return envelope("dm session already exists");

    // The recipient secrets are copies; local_ keeps its own until a used one-time key is erased
    // below.
    dm::RecipientDevicePrekeySecrets secrets;
    secrets.device_id = local_.device_id;
    secrets.xid = local_.xid;
    secrets.identity = x3dh_identity();
    secrets.signed_prekey_secret = local_.signed_prekey_secret.clone();
    secrets.signed_prekey_id = local_.signed_prekey_id;
    for (const auto& o : local_.one_time_prekey_secrets)
        secrets.one_time_prekey_secrets.push_back(o.clone());
    auto accepted = dm::accept_dm_init_record(*verified, device->signing_key, secrets);
    if (!accepted) return std::unexpected(std::move(accepted.error()));

    const auto used = accepted->one_time_prekey_id;
    // The one-time prekey is consumed: once it is erased, a second init naming it fails in
    // accept_dm_init_record.
    if (used)
        std::erase_if(local_.one_time_prekey_secrets,
                      [&](const dm::RecipientOneTimePrekeySecret& o) { return o.id == *used; });
    auto session = session::DmSessionState::from_recipient(*verified, std::move(*accepted));
    if (!session) return envelope("recipient session failed: " + session.error().message());
    // The new session is stored under the key that was checked for duplicates above.
    sessions_.insert_or_assign(key, std::move(*session));
    return ChatV3AcceptedDmInit{std::move(key), verified->sender_device_id, used};
}

std::expected<ChatV3PreparedDmMessage, ChatError> ChatV3DmEngine::encrypt_dm_for_session(
    const ChatV3DmSessionKey& key, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) {
    // This encrypts on the live session, which advances at once; unlike the fanout, no copy is
    // made.
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return envelope("dm session not found");
    auto record = encrypt_signed(it->second, plaintext, created_at, expires_at);
    if (!record) return std::unexpected(std::move(record.error()));
    return ChatV3PreparedDmMessage{
        key, record->recipient_device_id, dm_message_topic(record->room_id),
        message::encode_dm_message_record(*record, true), std::move(*record)};
}

std::expected<std::vector<ChatV3PreparedDmMessage>, ChatError> ChatV3DmEngine::encrypt_dm_fanout(
    std::span<const std::uint8_t, 32> remote_xid, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) {
    // Encrypt on copies and commit only when every session succeeded: a session advanced for a
    // message that is never published would leave its peer waiting for that number forever.
    std::vector<std::pair<ChatV3DmSessionKey, session::DmSessionState>> advanced;
    std::vector<ChatV3PreparedDmMessage> prepared;
    // Only sessions whose remote xid matches are used; each device and room with that peer gets
    // its own record.
    for (const auto& [key, state] : sessions_) {
        if (!std::ranges::equal(key.remote_xid, remote_xid)) continue;
        auto copy = state.clone();
        auto record = encrypt_signed(copy, plaintext, created_at, expires_at);
        if (!record) return std::unexpected(std::move(record.error()));
        prepared.push_back({key, record->recipient_device_id, dm_message_topic(record->room_id),
                            message::encode_dm_message_record(*record, true), std::move(*record)});
        advanced.emplace_back(key, std::move(copy));
    }
    // With no matching session, nothing is returned for sending and nothing is committed.
    if (prepared.empty()) return envelope("no active dm sessions for remote xid");
    // at cannot miss here: each key came from sessions_ in the loop above, and nothing has been
    // removed since.
    for (auto& [key, state] : advanced)
        sessions_.at(key) = std::move(state);
    return prepared;
}

std::expected<ChatV3ReceivedDmMessage, ChatError> ChatV3DmEngine::decrypt_dm(
    std::span<const std::uint8_t> payload, const identity::ChatIdentityRecord& sender) {
    auto record = message::DmMessageRecord::from_cbor_data(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    // The claimed sender xid must match the identity record before its devices are looked up.
    if (record->sender_xid != sender.xid)
        return envelope("message sender_xid does not match sender identity");
    if (auto ok = identity::verify_device_prekeys(sender); !ok)
        return std::unexpected(std::move(ok.error()));
    const auto* device = identity::find_device(sender, record->sender_device_id);
    if (!device) return envelope("device " + record->sender_device_id + " not found");
    // The session is found by the triple carried in the record.
    ChatV3DmSessionKey key{record->sender_xid, record->sender_device_id, record->room_id};
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return envelope("dm session not found");
    // Signature and session checks run before decryption, so decrypt_verified_dm_message only sees
    // records that passed them.
    if (auto ok = message::verify_dm_message_for_session(it->second, *record, device->signing_key);
        !ok)
        return std::unexpected(std::move(ok.error()));
    auto plaintext = message::decrypt_verified_dm_message(it->second, *record);
    if (!plaintext) return std::unexpected(std::move(plaintext.error()));
    return ChatV3ReceivedDmMessage{std::move(key), record->sender_device_id, record->sender_seq,
                                   std::move(*plaintext)};
}

std::vector<ChatV3StoredDmSession> ChatV3DmEngine::export_dm_sessions() const {
    std::vector<ChatV3StoredDmSession> out;
    out.reserve(sessions_.size());
    for (const auto& [key, state] : sessions_) {
        // Each session is exported with a commitment computed over exactly its stored bytes.
        auto bytes = storage::encode_dm_session_state(state);
        const auto commitment = storage::state_commitment(bytes);
        out.push_back({key, std::move(bytes), commitment});
    }
    return out;
}

std::expected<ChatV3DmSessionKey, ChatError> ChatV3DmEngine::restore_dm_session(
    std::span<const std::uint8_t> stored) {
    auto state = storage::decode_dm_session_state(stored);
    if (!state) return std::unexpected(std::move(state.error()));
    // A state exported for another device or account is refused even if it decodes.
    if (state->local_xid != local_.xid || state->local_device_id != local_.device_id)
        return envelope("stored session does not belong to local device");
    auto key = key_of(*state);
    if (auto it = sessions_.find(key); it != sessions_.end()) {
        const auto& live = it->second;
        // A stored state replaces a live one only if none of generation, send_seq or receive_seq
        // is behind. Example: with live send_seq 5, stored 4 is refused, while stored 5 with equal
        // other counters replaces it.
        if (state->state_generation < live.state_generation ||
            state->ratchet.send_seq < live.ratchet.send_seq ||
            state->ratchet.receive_seq < live.ratchet.receive_seq)
            return envelope("stored session is older than the live session");
    }
    // With no live session under this key, the stored state is simply added.
    sessions_.insert_or_assign(key, std::move(*state));
    return key;
}

std::string dm_message_topic(std::span<const std::uint8_t, 32> room_id) {
    // The room topic is the room id in hex under chat/v3/dm/.
    return "chat/v3/dm/" + velmora_text::hex(room_id);
}

}  // namespace velmora_crypto::v3::engine
