#pragma once
// The users of the third-generation scenarios: an account with a signed identity record and
// one or more devices, and the publish-and-echo path every record takes through a node. A
// record reaches a receiving engine only as the node echoed it back, signed by the sender.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/flags.hpp"
#include "quillon/material.hpp"
#include "quillon/statement_wait.hpp"
#include "velmora_crypto/v3/broadcast_engine.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace quillon {

using velmora_crypto::v3::engine::ChatV3DmEngine;
using velmora_crypto::v3::engine::ChatV3LocalDevice;
using velmora_crypto::v3::engine::ChatV3PreparedBroadcastDistribution;
using velmora_crypto::v3::engine::ChatV3PreparedBroadcastMessage;
using velmora_crypto::v3::engine::ChatV3PreparedDmInit;
using velmora_crypto::v3::engine::ChatV3PreparedDmMessage;
using velmora_crypto::v3::engine::ChatV3StoredDmSession;
using velmora_crypto::v3::identity::ChatIdentityRecord;

// One device as a scenario describes it. The four secrets are the device's Ed25519 signing seed
// and its X25519 agreement, signed-prekey and one-time-prekey secrets.
struct ChatV3DeviceFixture {
    std::string id;
    velmora_secret::SecretArray<32> signing_seed;
    velmora_secret::SecretArray<32> agreement_secret;
    velmora_secret::SecretArray<32> signed_prekey_secret;
    velmora_secret::SecretArray<32> one_time_prekey_secret;
    std::uint32_t signed_prekey_id = 0;
    std::uint32_t one_time_prekey_id = 0;
};

struct ChatV3Device {
    std::string id;
    velmora_secret::SecretArray<32> signing_seed;
    std::array<std::uint8_t, 32> signing_public_key{};
    velmora_secret::SecretArray<32> agreement_secret;
    velmora_secret::SecretArray<32> signed_prekey_secret;
    velmora_secret::SecretArray<32> one_time_prekey_secret;
    std::uint32_t signed_prekey_id = 0;
    std::uint32_t one_time_prekey_id = 0;
};

struct ChatV3Peer {
    AttestationMaterial material;
    ChatIdentityRecord identity;  // unsigned; publishing signs a copy
    std::vector<ChatV3Device> devices;
    std::array<std::uint8_t, 32> account_id{};
    velmora_sr25519::Keypair keypair;  // signs the peer's statements and account binding
    velmora_secret::SecretArray<32> identity_seed;

    // Builds the identity record (30-day device and prekey lifetimes from the clock, read once)
    // with one device record per fixture, in fixture order.
    static Result<ChatV3Peer> from_material(AttestationMaterial material,
                                            const velmora_secret::SecretArray<32>& identity_seed,
                                            std::vector<ChatV3DeviceFixture> fixtures);
    // The same with the clock read as `now` (a time before the Unix epoch reads as 0).
    static Result<ChatV3Peer> from_material(AttestationMaterial material,
                                            const velmora_secret::SecretArray<32>& identity_seed,
                                            std::vector<ChatV3DeviceFixture> fixtures,
                                            std::chrono::system_clock::time_point now);

    // A fresh local device (holding its one-time prekey again) for the device `id`;
    // "missing v3 device {}" when the peer has none.
    Result<ChatV3LocalDevice> local_device(std::string_view id) const;
};

// The first message meant for `device_id`; "missing v3 message for {}" otherwise.
Result<ChatV3PreparedDmMessage> find_v3_message_for_device(
    std::span<const ChatV3PreparedDmMessage> messages, std::string_view device_id);
// The first init meant for `device_id`, or null.
const ChatV3PreparedDmInit* find_v3_init_for_device(std::span<const ChatV3PreparedDmInit> inits,
                                                    std::string_view device_id);

// Restores the exported sessions into `engine` one by one, in order; the first refusal ends it
// with the chat error's text. Exported sessions hold their keys in the clear, so every state is
// wiped before this returns, restored or not.
Result<> restore_dm_sessions(ChatV3DmEngine& engine, std::span<ChatV3StoredDmSession> exported);

// The fixed device fixtures and identity seeds of the scenarios. They are public test values:
// run the scenarios only with throw-away accounts.
ChatV3DeviceFixture alice_phone_fixture();
ChatV3DeviceFixture bob_phone_fixture();
ChatV3DeviceFixture bob_tablet_fixture();
velmora_secret::SecretArray<32> alice_identity_seed();
velmora_secret::SecretArray<32> bob_identity_seed();
velmora_secret::SecretArray<32> identity_selection_seed();

// A statement carrying `data` on the single topic of `topic`, signed by the peer's account in
// the configured dialect, dated now (and, in the expiry dialect, expiring an hour later).
Result<std::vector<std::uint8_t>> build_v3_statement_with_wallet_key(
    const ChatV3Peer& peer, std::string_view topic, std::span<const std::uint8_t> data);

// Each publishes one statement and returns the data of the first echo signed by the peer's
// account, carrying the topic, whose data passes the function's own check. The echo deadline is
// `seconds` (75 s; tests shorten it); nothing is retried.
Result<std::vector<std::uint8_t>> publish_and_wait_v3_payload(
    const ChatV3Peer& peer, std::string_view topic, std::span<const std::uint8_t> payload,
    std::uint64_t seconds = kEchoWaitSeconds);
Result<std::vector<std::uint8_t>> publish_and_wait_v3_message(
    const ChatV3Peer& peer, const ChatV3PreparedDmMessage& message,
    std::span<const std::uint8_t, 32> expected_sender_xid,
    std::span<const std::uint8_t, 32> expected_recipient_xid,
    std::uint64_t seconds = kEchoWaitSeconds);
// Signs the peer's record, publishes it on its identity topic, prints
// "CHAT_V3_{name}_IDENTITY_TOPIC={topic}" after the echo, and returns the record parsed back.
Result<ChatIdentityRecord> publish_and_wait_v3_identity(const ChatV3Peer& peer,
                                                        std::string_view name,
                                                        std::uint64_t seconds = kEchoWaitSeconds);
Result<std::vector<std::uint8_t>> publish_and_wait_v3_broadcast_message(
    const ChatV3Peer& peer, const ChatV3PreparedBroadcastMessage& message,
    std::span<const std::uint8_t, 32> expected_sender_xid,
    std::uint64_t seconds = kEchoWaitSeconds);
Result<std::vector<std::uint8_t>> publish_and_wait_v3_broadcast_distribution(
    const ChatV3Peer& peer, const ChatV3PreparedBroadcastDistribution& distribution,
    std::span<const std::uint8_t, 32> expected_sender_xid,
    std::uint64_t seconds = kEchoWaitSeconds);

// The peer built from the material file named by `flag` ("missing <flag>" when it is absent).
Result<ChatV3Peer> v3_peer_from_flag(const Flags& flags, std::string_view flag,
                                     const velmora_secret::SecretArray<32>& identity_seed,
                                     std::vector<ChatV3DeviceFixture> fixtures);

// The two users of chat-e2e-v3 and chat-e2e-v3-broadcast, read from --alice and --bob (built
// in that order), and the run's label (--label, else the clock in Unix milliseconds). Any other
// token fails with "unexpected <command> arg: {}".
struct ChatV3Pair {
    ChatV3Peer alice;  // "alice-phone-1"
    ChatV3Peer bob;    // "bob-phone-1", then "bob-tablet-1"
    std::string label;
};
Result<ChatV3Pair> read_chat_v3_pair(std::string_view command, std::span<const std::string> args);

// The opening both two-user scenarios share: the pair read, the label, usernames and XIDs
// printed under `prefix` ("<prefix>_LABEL=..."), then Alice's and Bob's identities published
// (under `alice_name` and `bob_name`) and their echoed records.
struct ChatV3Opening {
    ChatV3Pair pair;
    ChatIdentityRecord alice_record;
    ChatIdentityRecord bob_record;
};
Result<ChatV3Opening> open_chat_v3_pair(std::string_view command, std::span<const std::string> args,
                                        std::string_view prefix, std::string_view alice_name,
                                        std::string_view bob_name);

}  // namespace quillon
