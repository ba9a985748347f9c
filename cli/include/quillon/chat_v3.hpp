#pragma once
// The users of the third-generation scenarios: an account with a signed identity record and
// one or more devices, and the publish-and-echo path every record takes through a node. A
// record reaches a receiving engine only as the node echoed it back, signed by the sender.
//
// Errors: engine and facade failures become an Error with their text; the publishing waits fail
// as submit_and_wait_for_echo does (no echo before the deadline among them).
// Thread: the calling thread; publishing blocks on the statement store up to its deadline.
// Secrets: devices and peers keep their seeds and prekey secrets in wiping buffers (wiped on
// destruction); the fixtures' values are public test values, not secrets in practice.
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
    // with one device record per fixture, in fixture order; the fixtures' secrets move into the
    // peer. Returns: the peer, owning the material. Errors: those of
    // wallet_keypair_from_material.
    static Result<ChatV3Peer> from_material(AttestationMaterial material,
                                            const velmora_secret::SecretArray<32>& identity_seed,
                                            std::vector<ChatV3DeviceFixture> fixtures);
    // The same with the clock read as `now` (a time before the Unix epoch reads as 0).
    // Returns, Errors: as above.
    static Result<ChatV3Peer> from_material(AttestationMaterial material,
                                            const velmora_secret::SecretArray<32>& identity_seed,
                                            std::vector<ChatV3DeviceFixture> fixtures,
                                            std::chrono::system_clock::time_point now);

    // Returns: a fresh local device (holding its one-time prekey again, secrets cloned) for the
    // device `id`. Errors: "missing v3 device {}" when the peer has none.
    Result<ChatV3LocalDevice> local_device(std::string_view id) const;
};

// Returns: the first message meant for `device_id`. Errors: "missing v3 message for {}".
Result<ChatV3PreparedDmMessage> find_v3_message_for_device(
    std::span<const ChatV3PreparedDmMessage> messages, std::string_view device_id);
// Returns: the first init meant for `device_id` (pointing into `inits`), or null.
const ChatV3PreparedDmInit* find_v3_init_for_device(std::span<const ChatV3PreparedDmInit> inits,
                                                    std::string_view device_id);

// Restores the exported sessions into `engine` one by one, in order; the first refusal ends it
// with the chat error's text. Exported sessions hold their keys in the clear, so every state is
// wiped before this returns, restored or not.
Result<> restore_dm_sessions(ChatV3DmEngine& engine, std::span<ChatV3StoredDmSession> exported);

// The fixed device fixtures and identity seeds of the scenarios. They are public test values:
// run the scenarios only with throw-away accounts. Returns: a fresh copy on each call.
ChatV3DeviceFixture alice_phone_fixture();
ChatV3DeviceFixture bob_phone_fixture();
ChatV3DeviceFixture bob_tablet_fixture();
velmora_secret::SecretArray<32> alice_identity_seed();
velmora_secret::SecretArray<32> bob_identity_seed();
velmora_secret::SecretArray<32> identity_selection_seed();

// A statement carrying `data` on the single topic of `topic`, signed by the peer's account in
// the configured dialect, dated now (and, in the expiry dialect, expiring an hour later).
// Returns: the encoded statement. Errors: the statement encoder's text.
Result<std::vector<std::uint8_t>> build_v3_statement_with_wallet_key(
    const ChatV3Peer& peer, std::string_view topic, std::span<const std::uint8_t> data);

// Each publishes one statement and returns the data of the first echo signed by the peer's
// account, carrying the topic, whose data passes the function's own check. The echo deadline is
// `seconds` (75 s; tests shorten it); nothing is retried. Returns: that echo's data.
// Errors: those of build_v3_statement_with_wallet_key and submit_and_wait_for_echo; "engine
// message topic does not match room id", "engine broadcast topic does not match channel id".
Result<std::vector<std::uint8_t>> publish_and_wait_v3_payload(
    const ChatV3Peer& peer, std::string_view topic, std::span<const std::uint8_t> payload,
    std::uint64_t seconds = kEchoWaitSeconds);
Result<std::vector<std::uint8_t>> publish_and_wait_v3_message(
    const ChatV3Peer& peer, const ChatV3PreparedDmMessage& message,
    std::span<const std::uint8_t, 32> expected_sender_xid,
    std::span<const std::uint8_t, 32> expected_recipient_xid,
    std::uint64_t seconds = kEchoWaitSeconds);
// Signs the peer's record, publishes it on its identity topic, prints
// "CHAT_V3_{name}_IDENTITY_TOPIC={topic}" after the echo. Returns: the record parsed back from
// the echo. Errors: the signing's and the parser's texts, those of the wait.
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

// Returns: the peer built from the material file named by `flag`. Errors: "missing <flag>" when
// it is absent, those of AttestationMaterial::from_file and ChatV3Peer::from_material.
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
// Returns: the pair. Errors: those of FlagReader::read and v3_peer_from_flag.
Result<ChatV3Pair> read_chat_v3_pair(std::string_view command, std::span<const std::string> args);

// The opening both two-user scenarios share: the pair read, the label, usernames and XIDs
// printed under `prefix` ("<prefix>_LABEL=..."), then Alice's and Bob's identities published
// (under `alice_name` and `bob_name`) and their echoed records.
struct ChatV3Opening {
    ChatV3Pair pair;
    ChatIdentityRecord alice_record;
    ChatIdentityRecord bob_record;
};
// Returns: the opening. Errors: those of read_chat_v3_pair and publish_and_wait_v3_identity.
Result<ChatV3Opening> open_chat_v3_pair(std::string_view command, std::span<const std::string> args,
                                        std::string_view prefix, std::string_view alice_name,
                                        std::string_view bob_name);

}  // namespace quillon
