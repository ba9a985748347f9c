// Third-generation peers: the identity record and device secrets of one user, the fixed fixtures
// of the scenarios, and the flags that read the two users of the direct-message and broadcast
// scenarios.
#include <algorithm>

#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon/flags.hpp"
#include "quillon/statement_submit.hpp"
#include "velmora_crypto/x3dh.hpp"
#include "velmora_wallet/derive.hpp"

namespace quillon {
namespace {

namespace identity = velmora_crypto::v3::identity;
using velmora_secret::SecretArray;

// Device and prekey lifetime of a freshly built record.
constexpr std::uint64_t kRecordLifetimeSeconds = 30ull * 24 * 60 * 60;

// Fills 32 bytes with one value and wraps them as a secret.
SecretArray<32> repeated(std::uint8_t byte) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(byte);
    return SecretArray<32>(std::span<const std::uint8_t, 32>(bytes));
}

// Derives four consecutive seeds from first_seed_byte: signing, agreement, signed prekey and
// one-time prekey. For example, 0x41 yields 0x41, 0x42, 0x43 and 0x44.
ChatV3DeviceFixture fixture(std::string id, std::uint8_t first_seed_byte,
                            std::uint32_t signed_prekey_id, std::uint32_t one_time_prekey_id) {
    return {std::move(id),
            repeated(first_seed_byte),
            repeated(first_seed_byte + 1),
            repeated(first_seed_byte + 2),
            repeated(first_seed_byte + 3),
            signed_prekey_id,
            one_time_prekey_id};
}

}  // namespace

// Requires the flag's value as a file path and loads attestation material from it. It builds the
// peer at the current time.
Result<ChatV3Peer> v3_peer_from_flag(const Flags& flags, std::string_view flag,
                                     const SecretArray<32>& identity_seed,
                                     std::vector<ChatV3DeviceFixture> fixtures) {
    auto path = flags.need(flag);
    if (!path) return std::unexpected(std::move(path.error()));
    auto material = AttestationMaterial::from_file(*path);
    if (!material) return std::unexpected(std::move(material.error()));
    return ChatV3Peer::from_material(std::move(*material), identity_seed, std::move(fixtures));
}

// The fixture seeds: each secret is one byte repeated 32 times. Identity seeds: Alice 0x11,
// Bob 0x22, the identity-selection peer 0x33. Device seeds (signing, agreement, signed prekey,
// one-time prekey): Alice's phone 0x41-0x44, Bob's phone 0x51-0x54, Bob's tablet 0x61-0x64; the
// identity-selection peer's one device is Alice's phone.
ChatV3DeviceFixture alice_phone_fixture() {
    // Alice's phone and Bob's phone share prekey ids 7 and 11; Bob's tablet uses 8 and 12.
    return fixture("alice-phone-1", 0x41, 7, 11);
}
ChatV3DeviceFixture bob_phone_fixture() {
    return fixture("bob-phone-1", 0x51, 7, 11);
}
ChatV3DeviceFixture bob_tablet_fixture() {
    return fixture("bob-tablet-1", 0x61, 8, 12);
}
SecretArray<32> alice_identity_seed() {
    return repeated(0x11);
}
SecretArray<32> bob_identity_seed() {
    return repeated(0x22);
}
SecretArray<32> identity_selection_seed() {
    return repeated(0x33);
}

// Same as the overload below with the current system time.
Result<ChatV3Peer> ChatV3Peer::from_material(AttestationMaterial material,
                                             const SecretArray<32>& identity_seed,
                                             std::vector<ChatV3DeviceFixture> fixtures) {
    return from_material(std::move(material), identity_seed, std::move(fixtures),
                         std::chrono::system_clock::now());
}

// Builds the unsigned identity record and the device secrets. An Ed25519 identity key from the
// seed gives the xid. The binding payload ties username, account, xid and identity key, signed by
// the wallet keypair with the "substrate" context. Each fixture becomes a public DeviceRecord and
// a private ChatV3Device. The record is signed later, in publish_and_wait_v3_identity.
Result<ChatV3Peer> ChatV3Peer::from_material(AttestationMaterial material,
                                             const SecretArray<32>& identity_seed,
                                             std::vector<ChatV3DeviceFixture> fixtures,
                                             std::chrono::system_clock::time_point now_point) {
    auto keypair = wallet_keypair_from_material(material);
    if (!keypair) return std::unexpected(std::move(keypair.error()));

    const auto identity_key = velmora_wallet::Ed25519Keypair::from_seed(identity_seed.span());
    const auto& identity_public = identity_key.public_key();
    const auto xid = identity::derive_xid_from_ed25519_public_key(identity_public);
    auto binding_payload = identity::account_binding_payload(
        material.full_username, material.account_id, xid, identity_public);
    const auto binding_signature = keypair->sign(binding_payload, "substrate");

    // Seconds are truncated from millis, so 1'500 ms gives 1 s. Expiry is 2'592'000 seconds later.
    const std::uint64_t now = unix_millis(now_point) / 1000;
    const std::uint64_t expires = now + kRecordLifetimeSeconds;

    std::vector<ChatV3Device> devices;
    std::vector<identity::DeviceRecord> records;
    devices.reserve(fixtures.size());
    records.reserve(fixtures.size());
    for (auto& f : fixtures) {
        const auto device_key = velmora_wallet::Ed25519Keypair::from_seed(f.signing_seed.span());
        const auto signed_prekey =
            velmora_crypto::x3dh::x25519_public_key(f.signed_prekey_secret.span());
        identity::DeviceRecord record;
        record.device_id = f.id;
        record.signing_key = device_key.public_key();
        record.agreement_key = velmora_crypto::x3dh::x25519_public_key(f.agreement_secret.span());
        // The signed prekey's public key is signed by the device's signing key. It shares the
        // record's creation and expiry times.
        record.signed_prekey = {f.signed_prekey_id, signed_prekey, device_key.sign(signed_prekey),
                                now, expires};
        record.one_time_prekeys = {{f.one_time_prekey_id, velmora_crypto::x3dh::x25519_public_key(
                                                              f.one_time_prekey_secret.span())}};
        record.created_at = now;
        record.expires_at = expires;
        records.push_back(std::move(record));
        // record.device_id already copied f.id above, so moving the id and secrets out of the
        // fixture here is safe only in this order.
        devices.push_back({std::move(f.id), std::move(f.signing_seed), device_key.public_key(),
                           std::move(f.agreement_secret), std::move(f.signed_prekey_secret),
                           std::move(f.one_time_prekey_secret), f.signed_prekey_id,
                           f.one_time_prekey_id});
    }
    // Moved-from fixtures remain in the vector, so they are dropped.
    fixtures.clear();

    ChatIdentityRecord record;
    record.version = 3;
    record.username = material.full_username;
    record.account_id.assign(material.account_id.begin(), material.account_id.end());
    record.xid = xid;
    record.signing_public_key = identity_public;
    record.devices = std::move(records);
    record.account_binding = {std::move(binding_payload),
                              {binding_signature.begin(), binding_signature.end()}};
    // The account id is copied before material is moved into the result, where it could no longer
    // be read.
    const auto account_id = material.account_id;
    return ChatV3Peer{std::move(material), std::move(record),   std::move(devices),
                      account_id,          std::move(*keypair), identity_seed.clone()};
}

// Looks the device up by id and fails if it is absent. Secrets are cloned, so the peer keeps its
// own. Only the device's single one-time prekey is included.
Result<ChatV3LocalDevice> ChatV3Peer::local_device(std::string_view id) const {
    auto it = std::ranges::find(devices, id, &ChatV3Device::id);
    if (it == devices.end()) return fail("missing v3 device " + std::string(id));
    ChatV3LocalDevice local;
    local.device_id = it->id;
    local.one_time_prekey_secrets.push_back(
        {it->one_time_prekey_secret.clone(), it->one_time_prekey_id});
    local.xid = identity.xid;
    local.signing_seed = it->signing_seed.clone();
    local.signing_public_key = it->signing_public_key;
    local.agreement_secret = it->agreement_secret.clone();
    local.signed_prekey_secret = it->signed_prekey_secret.clone();
    local.signed_prekey_id = it->signed_prekey_id;
    return local;
}

// Returns a copy of the first message addressed to device_id, or an error naming the device.
Result<ChatV3PreparedDmMessage> find_v3_message_for_device(
    std::span<const ChatV3PreparedDmMessage> messages, std::string_view device_id) {
    auto it = std::ranges::find(messages, device_id, &ChatV3PreparedDmMessage::remote_device_id);
    if (it == messages.end()) return fail("missing v3 message for " + std::string(device_id));
    return *it;
}

// Returns a pointer into inits, valid as long as that storage; nullptr when no entry matches.
const ChatV3PreparedDmInit* find_v3_init_for_device(std::span<const ChatV3PreparedDmInit> inits,
                                                    std::string_view device_id) {
    auto it = std::ranges::find(inits, device_id, &ChatV3PreparedDmInit::remote_device_id);
    return it == inits.end() ? nullptr : &*it;
}

// The guard's destructor wipes every state in exported on every return path, including an early
// failure. The caller's exported states are therefore wiped after the call either way. Sessions
// are restored in order, and the first failure stops the loop.
Result<> restore_dm_sessions(ChatV3DmEngine& engine, std::span<ChatV3StoredDmSession> exported) {
    struct WipeStates {
        std::span<ChatV3StoredDmSession> sessions;
        ~WipeStates() {
            for (auto& s : sessions)
                velmora_secret::wipe(s.state);
        }
    } wipe_states{exported};
    for (const auto& stored : exported) {
        if (auto key = engine.restore_dm_session(stored.state); !key)
            return fail(key.error().message());
    }
    return {};
}

// Reads --alice and --bob as required material files and --label as optional. Alice gets one
// device and Bob gets his phone and tablet.
Result<ChatV3Pair> read_chat_v3_pair(std::string_view command, std::span<const std::string> args) {
    auto flags = FlagReader(std::string(command))
                     .value("--alice")
                     .value("--bob")
                     .value("--label")
                     .read(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    std::vector<ChatV3DeviceFixture> alice_devices;
    alice_devices.push_back(alice_phone_fixture());
    auto alice =
        v3_peer_from_flag(*flags, "--alice", alice_identity_seed(), std::move(alice_devices));
    if (!alice) return std::unexpected(std::move(alice.error()));
    std::vector<ChatV3DeviceFixture> bob_devices;
    bob_devices.push_back(bob_phone_fixture());
    bob_devices.push_back(bob_tablet_fixture());
    auto bob = v3_peer_from_flag(*flags, "--bob", bob_identity_seed(), std::move(bob_devices));
    if (!bob) return std::unexpected(std::move(bob.error()));
    // Without --label, the current millis in decimal is used as the label.
    std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    return ChatV3Pair{std::move(*alice), std::move(*bob), std::move(label)};
}

}  // namespace quillon
