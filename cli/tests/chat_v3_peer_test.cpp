// Third-generation peers in process: the identity record built from the fixtures, the clock, the
// device and message lookups, engines built from one device, and the users' flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillon/chat_v3.hpp"
#include "quillon/clock.hpp"
#include "quillon_test/chat_peers.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/x3dh.hpp"

namespace {

using namespace quillon_test;
using namespace std::chrono_literals;
namespace identity = velmora_crypto::v3::identity;
using quillon::ChatV3DeviceFixture;
using quillon::ChatV3Peer;
using velmora_crypto::v3::engine::ChatV3DmEngine;
using Clock = std::chrono::system_clock;

// Thirty days in seconds (30 × 86400); every device and signed prekey expires this long after it
// was created.
constexpr std::uint64_t kThirtyDays = 2'592'000;

// Bob's two fixtures, phone before tablet; the record and the peer's devices keep this order.
std::vector<ChatV3DeviceFixture> bob_devices() {
    std::vector<ChatV3DeviceFixture> out;
    out.push_back(quillon::bob_phone_fixture());
    out.push_back(quillon::bob_tablet_fixture());
    return out;
}

// Alice has the phone fixture only.
std::vector<ChatV3DeviceFixture> alice_devices() {
    std::vector<ChatV3DeviceFixture> out;
    out.push_back(quillon::alice_phone_fixture());
    return out;
}

// Builds a peer from the material of a phrase and username, an identity seed, its device fixtures
// and a clock reading that dates the record; a failure is recorded as non-fatal with the peer's
// error message.
ChatV3Peer peer(const std::string& phrase, const std::string& username,
                const velmora_secret::SecretArray<32>& seed,
                std::vector<ChatV3DeviceFixture> devices, Clock::time_point now = Clock::now()) {
    auto p =
        ChatV3Peer::from_material(chat_material(phrase, username), seed, std::move(devices), now);
    EXPECT_TRUE(p) << p.error().message();
    return std::move(*p);
}

TEST(ChatV3Peer, RecordListsEveryFixtureInOrderAndVerifies) {
    // The clock reads 1'800'000'123'456 ms, and the record keeps whole seconds, 1'800'000'123,
    // dropping the 456 ms.
    const auto at = Clock::time_point(1'800'000'123'456ms);
    auto bob = peer(kBobPhrase, "bob.0002", quillon::bob_identity_seed(), bob_devices(), at);
    const auto& record = bob.identity;
    EXPECT_EQ(record.version, 3u);
    EXPECT_EQ(record.username, "bob.0002");
    EXPECT_EQ(record.account_id,
              std::vector<std::uint8_t>(bob.account_id.begin(), bob.account_id.end()));
    // The account keypair is the one whose public key is the account id.
    EXPECT_EQ(bob.keypair.public_key(), bob.account_id);
    EXPECT_EQ(record.xid, identity::derive_xid_from_ed25519_public_key(record.signing_public_key));
    // The record comes unsigned; tests sign it with the identity seed when they need a signed
    // copy.
    EXPECT_FALSE(record.self_signature);

    ASSERT_EQ(record.devices.size(), 2u);
    ASSERT_EQ(bob.devices.size(), 2u);
    // Per fixture, the signed prekey id and the id of its single one-time prekey: 7 and 11 for the
    // phone, 8 and 12 for the tablet.
    const struct {
        const char* id;
        std::uint32_t signed_prekey, one_time;
    } expected[] = {{"bob-phone-1", 7, 11}, {"bob-tablet-1", 8, 12}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& d = record.devices[i];
        SCOPED_TRACE(d.device_id);
        EXPECT_EQ(d.device_id, expected[i].id);
        EXPECT_EQ(bob.devices[i].id, expected[i].id);
        EXPECT_EQ(d.signing_key, bob.devices[i].signing_public_key);
        // The public keys in the record are the X25519 public keys of the fixture's secrets.
        EXPECT_EQ(d.agreement_key,
                  velmora_crypto::x3dh::x25519_public_key(bob.devices[i].agreement_secret.span()));
        EXPECT_EQ(d.signed_prekey.id, expected[i].signed_prekey);
        ASSERT_EQ(d.one_time_prekeys.size(), 1u);
        EXPECT_EQ(d.one_time_prekeys[0].id, expected[i].one_time);
        EXPECT_EQ(d.one_time_prekeys[0].key, velmora_crypto::x3dh::x25519_public_key(
                                                 bob.devices[i].one_time_prekey_secret.span()));
        // Whole seconds of the clock, and thirty days more.
        EXPECT_EQ(d.created_at, 1'800'000'123u);
        EXPECT_EQ(d.signed_prekey.created_at, 1'800'000'123u);
        EXPECT_EQ(d.expires_at, 1'800'000'123u + kThirtyDays);
        EXPECT_EQ(d.signed_prekey.expires_at, 1'800'000'123u + kThirtyDays);
    }
    // Each signed prekey is signed by its own device: swapping the two devices' signatures
    // must break the check.
    EXPECT_TRUE(identity::verify_device_prekeys(record));
    // After the swap, each prekey carries the other device's signature.
    auto swapped = record;
    std::swap(swapped.devices[0].signed_prekey.signature,
              swapped.devices[1].signed_prekey.signature);
    EXPECT_FALSE(identity::verify_device_prekeys(swapped));

    // The account binding is the account's, and a signed copy is publishable.
    EXPECT_TRUE(identity::verify_account_binding(record, bob.account_id));
    // Signing and preparing for publication succeed, and the publish topic is the identity topic
    // of the account id.
    auto signed_record = identity::sign_identity_record(record, bob.identity_seed.span());
    auto prepared = identity::prepare_identity_publish(signed_record, bob.account_id);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->first, identity::identity_topic(bob.account_id));
}

// The clock reads 5000 seconds before the Unix epoch. The dates clamp to 0, and expiry is 0 plus
// thirty days rather than thirty days less 5000 seconds.
TEST(ChatV3Peer, ClockBeforeTheEpochReadsAsZero) {
    auto alice = peer(kAlicePhrase, "alice.0001", quillon::alice_identity_seed(), alice_devices(),
                      Clock::time_point(-5000s));
    const auto& d = alice.identity.devices.at(0);
    EXPECT_EQ(d.created_at, 0u);
    EXPECT_EQ(d.expires_at, kThirtyDays);
    EXPECT_EQ(d.signed_prekey.created_at, 0u);
    EXPECT_EQ(d.signed_prekey.expires_at, kThirtyDays);
}

// Flipping one bit of the account id makes it disagree with the key derived from the phrase, so
// from_material refuses the material.
TEST(ChatV3Peer, MaterialOfAnotherAccountFails) {
    auto material = chat_material(kAlicePhrase, "alice.0001");
    material.account_id[0] ^= 1;
    auto p = ChatV3Peer::from_material(std::move(material), quillon::alice_identity_seed(),
                                       alice_devices());
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().message().starts_with("derived signer pubkey mismatch: root=0x"))
        << p.error().message();
}

// The scenario fixtures: distinct seeds, and the identity-selection device is Alice's phone.
TEST(ChatV3Peer, FixtureSeedsAreDistinct) {
    // Fifteen 32-byte values: three identity seeds and four secrets from each of three device
    // fixtures. After sorting, no two neighbours are equal, so all fifteen differ.
    std::vector<std::array<std::uint8_t, 32>> seeds;
    // Copies each secret into a plain array so the set can be sorted and compared.
    auto add = [&](const velmora_secret::SecretArray<32>& s) {
        seeds.emplace_back();
        std::ranges::copy(s.span(), seeds.back().begin());
    };
    // Identity seeds of Alice, Bob and the identity-selection peer.
    add(quillon::alice_identity_seed());
    add(quillon::bob_identity_seed());
    add(quillon::identity_selection_seed());
    for (const auto& f : {quillon::alice_phone_fixture(), quillon::bob_phone_fixture(),
                          quillon::bob_tablet_fixture()}) {
        add(f.signing_seed);
        add(f.agreement_secret);
        add(f.signed_prekey_secret);
        add(f.one_time_prekey_secret);
    }
    std::ranges::sort(seeds);
    EXPECT_EQ(std::ranges::adjacent_find(seeds), seeds.end());
}

// One Alice and one Bob, dated when the suite starts, are built once for the whole suite and
// deleted after it; every test reaches them through these pointers.
class ChatV3Devices : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        alice_ = new ChatV3Peer(
            peer(kAlicePhrase, "alice.0001", quillon::alice_identity_seed(), alice_devices()));
        bob_ = new ChatV3Peer(
            peer(kBobPhrase, "bob.0002", quillon::bob_identity_seed(), bob_devices()));
    }
    static void TearDownTestSuite() {
        delete alice_;
        delete bob_;
    }
    // Each call takes a fresh local device from the peer, so every engine starts with its own copy
    // of the one-time prekeys.
    static ChatV3DmEngine engine(const ChatV3Peer& p, const std::string& id) {
        auto local = p.local_device(id);
        EXPECT_TRUE(local) << local.error().message();
        return ChatV3DmEngine(std::move(*local));
    }
    // Signs the peer's unsigned record with its identity seed; the engines are given signed
    // records.
    static identity::ChatIdentityRecord signed_record(const ChatV3Peer& p) {
        return identity::sign_identity_record(p.identity, p.identity_seed.span());
    }
    static inline ChatV3Peer* alice_ = nullptr;
    static inline ChatV3Peer* bob_ = nullptr;
};

TEST_F(ChatV3Devices, LocalDeviceMatchesTheIdExactly) {
    // Case changes, a missing or extra suffix, a trailing space and the empty id all fail, each
    // error naming the id it was given.
    for (const char* id : {"Bob-Phone-1", "bob-phone", "bob-phone-1 ", "bob-phone-10", ""}) {
        auto r = bob_->local_device(id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().message(), "missing v3 device " + std::string(id));
    }
    auto tablet = bob_->local_device("bob-tablet-1");
    ASSERT_TRUE(tablet);
    EXPECT_EQ(tablet->device_id, "bob-tablet-1");
    // The tablet device carries the identity's xid, the tablet's signed prekey id 8 and its single
    // one-time prekey, id 12.
    EXPECT_EQ(tablet->xid, bob_->identity.xid);
    EXPECT_EQ(tablet->signed_prekey_id, 8u);
    EXPECT_EQ(tablet->signing_public_key, bob_->identity.devices[1].signing_key);
    ASSERT_EQ(tablet->one_time_prekey_secrets.size(), 1u);
    EXPECT_EQ(tablet->one_time_prekey_secrets[0].id, 12u);

    // Two calls give equal values.
    auto again = bob_->local_device("bob-tablet-1");
    // Copies a secret's bytes so two secrets can be compared by value.
    auto bytes = [](const velmora_secret::SecretArray<32>& s) {
        return std::vector<std::uint8_t>(s.span().begin(), s.span().end());
    };
    EXPECT_EQ(again->device_id, tablet->device_id);
    EXPECT_EQ(bytes(again->signing_seed), bytes(tablet->signing_seed));
    EXPECT_EQ(bytes(again->agreement_secret), bytes(tablet->agreement_secret));
    EXPECT_EQ(bytes(again->signed_prekey_secret), bytes(tablet->signed_prekey_secret));
    EXPECT_EQ(bytes(again->one_time_prekey_secrets[0].secret),
              bytes(tablet->one_time_prekey_secrets[0].secret));
}

// An engine of a device consumes its one-time prekey; a second engine of the same device, built
// from a fresh local device, holds it again. Each device uses its own prekey, and a message
// opens once.
TEST_F(ChatV3Devices, EnginesOfOneDeviceAreIndependent) {
    const auto bob_record = signed_record(*bob_);
    const auto alice_record = signed_record(*alice_);
    // Inits and messages are dated from now and expire one day later.
    const std::uint64_t now = quillon::now_unix_seconds();
    auto alice = engine(*alice_, "alice-phone-1");
    // There is one init per Bob device, each on its own topic, and the lookup matches the device
    // id exactly.
    auto inits = alice.start_dm_to_all_devices(bob_record, now, now + 86400);
    ASSERT_TRUE(inits) << inits.error().message();
    ASSERT_EQ(inits->size(), 2u);
    const auto* phone_init = quillon::find_v3_init_for_device(*inits, "bob-phone-1");
    const auto* tablet_init = quillon::find_v3_init_for_device(*inits, "bob-tablet-1");
    ASSERT_TRUE(phone_init && tablet_init);
    EXPECT_EQ(quillon::find_v3_init_for_device(*inits, "bob-phone"), nullptr);
    EXPECT_NE(phone_init->topic, tablet_init->topic);

    auto first = engine(*bob_, "bob-phone-1");
    auto second = engine(*bob_, "bob-phone-1");
    // The first engine uses prekey 11 and empties its store, so the same init fails there; the
    // second engine still holds prekey 11 and accepts it.
    auto a = first.accept_dm_init(phone_init->payload, alice_record);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->used_one_time_prekey_id, 11u);
    EXPECT_FALSE(first.accept_dm_init(phone_init->payload, alice_record));  // replayed init
    auto b = second.accept_dm_init(phone_init->payload, alice_record);
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(b->used_one_time_prekey_id, 11u);
    EXPECT_EQ(first.local_device().one_time_prekey_secrets.size(), 0u);
    auto tablet = engine(*bob_, "bob-tablet-1");
    auto t = tablet.accept_dm_init(tablet_init->payload, alice_record);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->used_one_time_prekey_id, 12u);

    const std::vector<std::uint8_t> text = {'h', 'i'};
    // The fan-out gives one message per Bob device, and the phone's message does not open on the
    // tablet's session.
    auto messages = alice.encrypt_dm_fanout(bob_record.xid, text, now + 1, now + 86400);
    ASSERT_TRUE(messages) << messages.error().message();
    auto to_phone = quillon::find_v3_message_for_device(*messages, "bob-phone-1");
    ASSERT_TRUE(to_phone);
    EXPECT_FALSE(tablet.decrypt_dm(to_phone->payload, alice_record));
    auto opened = first.decrypt_dm(to_phone->payload, alice_record);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->plaintext, text);
    EXPECT_FALSE(first.decrypt_dm(to_phone->payload, alice_record));  // replayed message
    // The second engine has its own session: the message opens there too, once.
    EXPECT_TRUE(second.decrypt_dm(to_phone->payload, alice_record));
}

// Exported sessions carry their keys in the clear: restoring them leaves only zeros behind,
// also when a session is refused part-way.
TEST_F(ChatV3Devices, RestoringWipesTheExportedSessions) {
    const auto bob_record = signed_record(*bob_);
    const std::uint64_t now = quillon::now_unix_seconds();
    auto alice = engine(*alice_, "alice-phone-1");
    ASSERT_TRUE(alice.start_dm_to_all_devices(bob_record, now, now + 86400));
    // A session list counts as wiped only when every state is non-empty and made of zero bytes, so
    // an emptied state would fail the check.
    auto wiped = [](const std::vector<quillon::ChatV3StoredDmSession>& sessions) {
        return std::ranges::all_of(sessions, [](const auto& s) {
            return !s.state.empty() && std::ranges::all_of(s.state, [](auto b) { return b == 0; });
        });
    };

    // Alice's two sessions, one per Bob device, move into a fresh engine of the same device. It
    // lists them under the same keys in the same order and can encrypt to both devices again.
    auto exported = alice.export_dm_sessions();
    ASSERT_EQ(exported.size(), 2u);
    auto fresh = engine(*alice_, "alice-phone-1");
    auto restored = quillon::restore_dm_sessions(fresh, exported);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(wiped(exported));
    ASSERT_EQ(fresh.sessions().size(), 2u);
    EXPECT_TRUE(
        std::ranges::equal(fresh.sessions(), alice.sessions(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }));
    auto messages =
        fresh.encrypt_dm_fanout(bob_record.xid, std::vector<std::uint8_t>{1}, now, now + 86400);
    ASSERT_TRUE(messages) << messages.error().message();
    EXPECT_EQ(messages->size(), 2u);

    // Another device refuses the first session: its chat error, and nothing left in the clear.
    exported = alice.export_dm_sessions();
    auto other = engine(*bob_, "bob-phone-1");
    // The expected error comes from restoring a copy of the first state directly, which leaves
    // exported untouched for the call under test. That call must fail with the same message, zero
    // every exported state and keep no session.
    const auto expected = other.restore_dm_session(std::vector(exported[0].state));
    ASSERT_FALSE(expected);
    auto refused = quillon::restore_dm_sessions(other, exported);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), expected.error().message());
    EXPECT_TRUE(wiped(exported));
    EXPECT_TRUE(other.sessions().empty());
}

TEST_F(ChatV3Devices, MessageLookupTakesTheFirstForTheDevice) {
    const auto bob_record = signed_record(*bob_);
    const std::uint64_t now = quillon::now_unix_seconds();
    auto alice = engine(*alice_, "alice-phone-1");
    ASSERT_TRUE(alice.start_dm_to_all_devices(bob_record, now, now + 86400));
    auto messages =
        alice.encrypt_dm_fanout(bob_record.xid, std::vector<std::uint8_t>{1}, now, now + 86400);
    ASSERT_TRUE(messages);
    // Two messages for the phone: the first is found.
    std::vector<quillon::ChatV3PreparedDmMessage> list = {(*messages)[1], (*messages)[0],
                                                          (*messages)[0]};
    list[2].topic = "second";
    const auto& phone_id = (*messages)[0].remote_device_id;
    auto found = quillon::find_v3_message_for_device(list, phone_id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->topic, (*messages)[0].topic);
    // Alice's own device is not a recipient, so the lookup fails with its device id in the
    // message.
    auto missing = quillon::find_v3_message_for_device(list, "alice-phone-1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing v3 message for alice-phone-1");
}

class ChatV3PairFlags : public ::testing::Test {
  protected:
    // files_ is declared first, so its directory exists before the two material files below are
    // written into it.
    MaterialFiles files_{"quillon-chat-v3-pair"};
    std::string alice_ = files_.write("alice.json", chat_material(kAlicePhrase, "alice.0001"));
    std::string bob_ = files_.write("bob.json", chat_material(kBobPhrase, "bob.0002"));

    // Reads the flags as the chat-e2e-v3 command, the name its errors use.
    quillon::Result<quillon::ChatV3Pair> read(std::vector<std::string> args) {
        return quillon::read_chat_v3_pair("chat-e2e-v3", args);
    }
};

TEST_F(ChatV3PairFlags, UsersLabelAndErrors) {
    // Both users load with their devices in fixture order, and their identities get different
    // xids.
    auto pair = read({"--alice", alice_, "--bob", bob_, "--label", "L 1"});
    ASSERT_TRUE(pair) << pair.error().message();
    EXPECT_EQ(pair->label, "L 1");
    EXPECT_EQ(pair->alice.material.full_username, "alice.0001");
    ASSERT_EQ(pair->alice.devices.size(), 1u);
    EXPECT_EQ(pair->alice.devices[0].id, "alice-phone-1");
    ASSERT_EQ(pair->bob.identity.devices.size(), 2u);
    EXPECT_EQ(pair->bob.identity.devices[0].device_id, "bob-phone-1");
    EXPECT_EQ(pair->bob.identity.devices[1].device_id, "bob-tablet-1");
    EXPECT_NE(pair->alice.identity.xid, pair->bob.identity.xid);

    // --label as the last token counts as absent: the clock's milliseconds.
    const auto before = quillon::now_millis();
    pair = read({"--alice", alice_, "--bob", bob_, "--label"});
    ASSERT_TRUE(pair) << pair.error().message();
    EXPECT_GE(std::stoull(pair->label), before);

    // Alice's flag is checked before Bob's, unknown flags and bare tokens are refused, and each
    // case must give exactly the message shown.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bob", bob_}, "missing --alice"},
        {{"--alice", alice_}, "missing --bob"},
        {{"--alice", alice_, "--bob", bob_, "--key-dir", "k"},
         "unexpected chat-e2e-v3 arg: --key-dir"},
        {{"extra", "--alice", alice_}, "unexpected chat-e2e-v3 arg: extra"},
    };
    for (const auto& c : cases) {
        auto r = read(c.args);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A missing file fails on Alice before Bob's flag is looked at.
    auto r = read({"--alice", files_.path("none.json")});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message(), "missing --bob");
}

}  // namespace
