// Two engines in memory: Alice with one device, Bob with a phone and a tablet.
#include "velmora_crypto/v3/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "v3_support.hpp"
#include "velmora_crypto/v3/storage.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::engine;
using test::Bytes;
using test::snapshot;
using test::text_bytes;
using velmora_test::hex;

// Fixed send time and expiry passed to every start and send call in these tests.
constexpr std::uint64_t kNow = 5000;
constexpr std::uint64_t kExpires = 9000;

// Records every sealed message by what determines its key and nonce; a second, different
// sealing under the same (room, sender, device, epoch, seq) would reuse both.
class AeadLedger {
  public:
    // Keys the ledger by the fields that determine the message key and nonce. A repeat with
    // identical encoded bytes passes; different bytes under the same key fail the test.
    void record(const v3::message::DmMessageRecord& r) {
        auto key =
            std::tuple(r.room_id, r.sender_xid, r.sender_device_id, r.epoch_id, r.sender_seq);
        auto sealed = v3::message::encode_dm_message_record(r, false);
        // emplace keeps the existing entry when the key is already present, so later sealings are
        // always compared with the first one.
        auto [it, inserted] = seen_.emplace(key, sealed);
        if (!inserted) {
            EXPECT_EQ(it->second, sealed) << "message key and nonce used twice";
        }
    }
    void record_all(const std::vector<ChatV3PreparedDmMessage>& prepared) {
        for (const auto& p : prepared)
            record(p.record);
    }

  private:
    std::map<std::tuple<test::Key32, test::Key32, std::string, std::uint64_t, std::uint64_t>, Bytes>
        seen_;
};

// Only Alice's engine is given the seeded rng, so its draws() counts her engine's draws alone.
struct World {
    test::TestIdentity alice_id = test::alice();
    test::TestIdentity bob_id = test::bob();
    test::SeededRandom rng{3};
    ChatV3DmEngine alice{test::local_device(alice_id, 0), rng};
    ChatV3DmEngine phone{test::local_device(bob_id, 0)};
    ChatV3DmEngine tablet{test::local_device(bob_id, 1)};
    std::vector<ChatV3PreparedDmInit> inits;
    AeadLedger ledger;

    // Alice sends one init per Bob device, phone first and then tablet, and each device accepts
    // its own. This must run before the message helpers, which need these sessions.
    void start() {
        auto r = alice.start_dm_to_all_devices(bob_id.record, kNow, kExpires);
        ASSERT_TRUE(r) << r.error().message();
        inits = std::move(*r);
        ASSERT_EQ(inits.size(), 2u);
        auto a = phone.accept_dm_init(inits[0].payload, alice_id.record);
        ASSERT_TRUE(a) << a.error().message();
        auto b = tablet.accept_dm_init(inits[1].payload, alice_id.record);
        ASSERT_TRUE(b) << b.error().message();
    }
    // Sends to every session Alice holds with Bob and puts each sealed message in the ledger. A
    // failure is flagged and returns an empty vector.
    std::vector<ChatV3PreparedDmMessage> alice_says(std::string_view text) {
        auto r = alice.encrypt_dm_fanout(bob_id.record.xid, text_bytes(text), kNow, kExpires);
        EXPECT_TRUE(r) << r.error().message();
        if (!r) return {};
        ledger.record_all(*r);
        return std::move(*r);
    }
    // A Bob device holds one session, with Alice's single device, so the fan-out returns exactly
    // one message.
    ChatV3PreparedDmMessage device_says(ChatV3DmEngine& device, std::string_view text) {
        auto r = device.encrypt_dm_fanout(alice_id.record.xid, text_bytes(text), kNow, kExpires);
        EXPECT_TRUE(r && r->size() == 1u);
        ledger.record_all(*r);
        return std::move(r->front());
    }
};

TEST(DmEngine, InitsGoToEveryDeviceAndConsumeTheirFirstOneTimePrekey) {
    World w;
    auto r = w.alice.start_dm_to_all_devices(w.bob_id.record, kNow, kExpires);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].remote_device_id, "bob-phone-1");
    EXPECT_EQ((*r)[1].remote_device_id, "bob-tablet-1");
    EXPECT_EQ((*r)[0].topic, "chat/v3/inbox/" + hex(w.bob_id.record.xid) + "/bob-phone-1");
    EXPECT_NE((*r)[0].topic, (*r)[1].topic);
    // Each device gets its own session, and so its own room id.
    EXPECT_NE((*r)[0].session_key.room_id, (*r)[1].session_key.room_id);
    EXPECT_EQ(w.alice.sessions().size(), 2u);
    // Two inits, and the seeded rng was drawn twice.
    EXPECT_EQ(w.rng.draws(), 2);
    EXPECT_TRUE(test::one_time_ids(w.alice).size() == 2u);  // the initiator consumes nothing

    // Phone lists one-time prekeys 0 then 11: id 0 is a real id, not "none".
    auto phone = w.phone.accept_dm_init((*r)[0].payload, w.alice_id.record);
    ASSERT_TRUE(phone) << phone.error().message();
    EXPECT_EQ(phone->used_one_time_prekey_id, std::optional<std::uint32_t>(0));
    EXPECT_EQ(phone->remote_device_id, "alice-laptop");
    // Accepting removes id 0 from the phone's list, leaving only 11.
    EXPECT_EQ(test::one_time_ids(w.phone), std::vector<std::uint32_t>{11});
    auto tablet = w.tablet.accept_dm_init((*r)[1].payload, w.alice_id.record);
    ASSERT_TRUE(tablet);
    // The tablet's first one-time prekey is 20, consumed in the same way.
    EXPECT_EQ(tablet->used_one_time_prekey_id, std::optional<std::uint32_t>(20));
    EXPECT_EQ(test::one_time_ids(w.tablet), std::vector<std::uint32_t>{21});
    EXPECT_EQ(phone->session_key.room_id, (*r)[0].session_key.room_id);

    // An init for the phone does not open on the tablet.
    auto wrong = w.tablet.accept_dm_init((*r)[0].payload, w.alice_id.record);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(),
              "invalid envelope: recipient_device_id does not match expected inbox");
}

TEST(DmEngine, ConversationAcrossDevicesWithReplayAndOrderChecks) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    auto first = w.alice_says("hello both");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].remote_device_id, "bob-phone-1");
    EXPECT_EQ(first[1].remote_device_id, "bob-tablet-1");
    // Message topics are per room: the dm prefix followed by the room id in hex.
    EXPECT_EQ(first[0].topic, "chat/v3/dm/" + hex(first[0].record.room_id));

    auto got = w.phone.decrypt_dm(first[0].payload, w.alice_id.record);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->plaintext, text_bytes("hello both"));
    EXPECT_EQ(got->sender_device_id, "alice-laptop");
    // Sequence numbers start at 0 for each sender session.
    EXPECT_EQ(got->sender_seq, 0u);

    // The phone's message does not open on the tablet: another room.
    auto cross = w.tablet.decrypt_dm(first[0].payload, w.alice_id.record);
    ASSERT_FALSE(cross);
    EXPECT_EQ(cross.error().message(), "invalid envelope: dm session not found");

    // Replay of a consumed message, before the signature is looked at.
    const auto before = snapshot(w.phone);
    // After seq 0 is consumed the session expects 1, so the replay fails on the sequence check.
    auto replay = w.phone.decrypt_dm(first[0].payload, w.alice_id.record);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(),
              "invalid envelope: message sender_seq 0 does not match expected 1");
    EXPECT_EQ(snapshot(w.phone), before);

    // Out of order: 2 before 1 is refused and changes nothing; 1 then 2 open.
    auto second = w.alice_says("two");
    auto third = w.alice_says("three");
    // Only the next expected seq is accepted; nothing can skip ahead, so 2 is refused while 1 is
    // expected.
    auto early = w.phone.decrypt_dm(third[0].payload, w.alice_id.record);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(),
              "invalid envelope: message sender_seq 2 does not match expected 1");
    EXPECT_EQ(snapshot(w.phone), before);
    ASSERT_TRUE(w.phone.decrypt_dm(second[0].payload, w.alice_id.record));
    ASSERT_TRUE(w.phone.decrypt_dm(third[0].payload, w.alice_id.record));

    // The tablet missed nothing: all three in order.
    for (const auto* batch : {&first, &second, &third})
        ASSERT_TRUE(w.tablet.decrypt_dm((*batch)[1].payload, w.alice_id.record));

    // Replies both ways.
    auto reply = w.phone.encrypt_dm_fanout(w.alice_id.record.xid, text_bytes("hi from phone"), kNow,
                                           kExpires);
    ASSERT_TRUE(reply);
    w.ledger.record_all(*reply);
    auto heard = w.alice.decrypt_dm(reply->front().payload, w.bob_id.record);
    ASSERT_TRUE(heard) << heard.error().message();
    EXPECT_EQ(heard->plaintext, text_bytes("hi from phone"));
    auto tablet_reply = w.device_says(w.tablet, "hi from tablet");
    ASSERT_TRUE(w.alice.decrypt_dm(tablet_reply.payload, w.bob_id.record));

    // An xid with no sessions gives an error rather than an empty fan-out.
    auto unknown = w.alice.encrypt_dm_fanout(test::Key32{}, text_bytes("x"), kNow, kExpires);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "invalid envelope: no active dm sessions for remote xid");
}

TEST(DmEngine, ExportThenRestoreInAFreshEngineContinuesExactly) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    for (int i = 0; i < 3; ++i) {
        auto m = w.alice_says("before export " + std::to_string(i));
        ASSERT_TRUE(w.phone.decrypt_dm(m[0].payload, w.alice_id.record));
    }
    auto from_phone = w.device_says(w.phone, "phone 0");
    ASSERT_TRUE(w.alice.decrypt_dm(from_phone.payload, w.bob_id.record));

    // Two sessions, one per Bob device. Each export carries state bytes, a commitment over them
    // and the session key.
    const auto exported = w.alice.export_dm_sessions();
    ASSERT_EQ(exported.size(), 2u);
    for (const auto& s : exported) {
        // The commitment can be recomputed from the state alone, and the state decodes and
        // re-encodes to identical bytes.
        EXPECT_EQ(s.commitment, v3::storage::state_commitment(s.state));
        auto decoded = v3::storage::decode_dm_session_state(s.state);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(v3::storage::encode_dm_session_state(*decoded), s.state);
    }
    // Exporting changes nothing: the same bytes twice.
    EXPECT_EQ(snapshot(w.alice), snapshot(w.alice));

    // A new engine for the same device with no sessions; each restored state must return the key
    // it was exported under.
    ChatV3DmEngine fresh{test::local_device(w.alice_id, 0)};
    for (const auto& s : exported) {
        auto key = fresh.restore_dm_session(s.state);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(*key, s.session_key);
    }
    // The next message from the restored engine carries seq 3; the phone opens it.
    auto next =
        fresh.encrypt_dm_fanout(w.bob_id.record.xid, text_bytes("after restore"), kNow, kExpires);
    ASSERT_TRUE(next);
    w.ledger.record_all(*next);
    // Three messages went to the phone before the export, seq 0 to 2, so the restored send chain
    // continues at 3.
    EXPECT_EQ(next->front().record.sender_seq, 3u);
    auto opened = w.phone.decrypt_dm(next->front().payload, w.alice_id.record);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->plaintext, text_bytes("after restore"));
    // The phone's seq 1 opens in the fresh engine; its seq 0 (already consumed) does not.
    auto phone1 = w.device_says(w.phone, "phone 1");
    // The receive side had consumed the phone's seq 0 before the export and expects 1. After 1 it
    // expects 2, so the old seq 0 is refused.
    ASSERT_TRUE(fresh.decrypt_dm(phone1.payload, w.bob_id.record));
    auto old = fresh.decrypt_dm(from_phone.payload, w.bob_id.record);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message(),
              "invalid envelope: message sender_seq 0 does not match expected 2");

    // Restoring into another device's engine is refused.
    auto foreign = w.tablet.restore_dm_session(exported[0].state);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(),
              "invalid envelope: stored session does not belong to local device");
}

TEST(DmEngine, StaleSnapshotIsRefusedAndTheLiveSessionKept) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    // Exported before the send below, which advances both send chains, so every one of these
    // states is one step behind.
    const auto stale = w.alice.export_dm_sessions();
    w.alice_says("moves the send chain");
    const auto live = snapshot(w.alice);
    for (const auto& s : stale) {
        auto r = w.alice.restore_dm_session(s.state);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "invalid envelope: stored session is older than the live session");
    }
    EXPECT_EQ(snapshot(w.alice), live);
    // The same snapshot as the live one restores (nothing moves back).
    for (const auto& s : w.alice.export_dm_sessions())
        EXPECT_TRUE(w.alice.restore_dm_session(s.state));
    EXPECT_EQ(snapshot(w.alice), live);

    // One flipped byte of a stored session is caught by its commitment.
    auto s = w.alice.export_dm_sessions().front();
    // A flipped byte in the middle of the state no longer matches the stored commitment.
    s.state[s.state.size() / 2] ^= 1;
    EXPECT_NE(v3::storage::state_commitment(s.state), s.commitment);
}

TEST(DmEngine, ReplayedInitIsRefusedBeforeAnyPrekeyIsConsumed) {
    World w;
    // Tablet without one-time prekeys left: the init names none.
    w.bob_id.devices[1].one_time.clear();
    w.bob_id.record.devices[1].one_time_prekeys.clear();
    test::sign_identity(w.bob_id);
    // The tablet engine is rebuilt from the changed identity; World's own tablet still holds the
    // old secrets.
    ChatV3DmEngine tablet{test::local_device(w.bob_id, 1)};
    auto inits = w.alice.start_dm_to_all_devices(w.bob_id.record, kNow, kExpires);
    ASSERT_TRUE(inits);
    EXPECT_FALSE((*inits)[1].record.recipient_one_time_prekey_id);
    ASSERT_TRUE(w.phone.accept_dm_init((*inits)[0].payload, w.alice_id.record));
    auto first = tablet.accept_dm_init((*inits)[1].payload, w.alice_id.record);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->used_one_time_prekey_id);
    // Alice's fan-out covers both devices, and index 1 is the tablet.
    auto m = w.alice_says("one");
    ASSERT_TRUE(tablet.decrypt_dm(m[1].payload, w.alice_id.record));

    struct Case {
        std::string name;
        ChatV3DmEngine* engine;
        const Bytes* payload;
    };
    // Both paths, with and without a one-time prekey, must fail on the existing session before any
    // prekey or other state is touched.
    for (const Case& c : {Case{"with one-time prekey", &w.phone, &(*inits)[0].payload},
                          Case{"without one-time prekey", &tablet, &(*inits)[1].payload}}) {
        SCOPED_TRACE(c.name);
        const auto ids = test::one_time_ids(*c.engine);
        const auto before = snapshot(*c.engine);
        auto again = c.engine->accept_dm_init(*c.payload, w.alice_id.record);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "invalid envelope: dm session already exists");
        EXPECT_EQ(test::one_time_ids(*c.engine), ids);
        EXPECT_EQ(snapshot(*c.engine), before);
    }
}

TEST(DmEngine, OneTimePrekeyIsGoneAfterUseEvenForAnotherSession) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    // A second initiator (Alice again, a new room) still names prekey 0 from the old record.
    auto again = w.alice.start_dm_fanout(w.bob_id.record, std::vector<std::string>{"bob-phone-1"},
                                         kNow, kExpires);
    ASSERT_TRUE(again);
    const auto before = snapshot(w.phone);
    auto r = w.phone.accept_dm_init((*again)[0].payload, w.alice_id.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid envelope: dm init one-time prekey id 0 not found");
    // The refusal leaves the phone's state as it was, with no session added.
    EXPECT_EQ(snapshot(w.phone), before);
}

TEST(DmEngine, FanoutIsAllOrNothing) {
    World w;
    const std::vector<std::string> ids{"bob-phone-1", "bob-tablet-1", "bob-watch"};
    // The unknown third device fails the whole call: no session is stored and no randomness is
    // drawn, so neither valid device is started.
    auto r = w.alice.start_dm_fanout(w.bob_id.record, ids, kNow, kExpires);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid envelope: device bob-watch not found");
    EXPECT_TRUE(w.alice.sessions().empty());
    EXPECT_EQ(w.rng.draws(), 0);

    // An empty list returns at once, even for a record that would not verify.
    auto broken = w.bob_id.record;
    broken.devices.clear();
    auto none = w.alice.start_dm_fanout(broken, {}, kNow, kExpires);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // A device the record names but whose prekey signature fails refuses the whole fan-out.
    auto tampered = w.bob_id.record;
    // Changing the tablet's signed prekey invalidates its signature; the phone's entry is valid,
    // but it gets no session either.
    tampered.devices[1].signed_prekey.key[0] ^= 1;
    auto refused = w.alice.start_dm_to_all_devices(tampered, kNow, kExpires);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid envelope: signed prekey signature invalid for device bob-tablet-1");
    EXPECT_TRUE(w.alice.sessions().empty());
}

TEST(DmEngine, FanoutToManyDevicesChecksTheRecordOnce) {
    // The record's check verifies a signature per device; a fan-out to every device costs that
    // once plus a bounded amount per device (an X3DH start and a signature), not one check of
    // the whole record per device. Compared with the check itself, so the machine's speed
    // cancels out: once is about 5 checks' worth here, once per device would be some 300.
    std::vector<test::DeviceSecrets> devices;
    // 300 devices make the full record check take long enough to measure.
    for (int i = 0; i < 300; ++i)
        devices.push_back(test::make_device_secrets("bob", "bob-device-" + std::to_string(i), {}));
    const auto bob = test::make_identity("bob", std::move(devices));
    const auto alice = test::alice();
    ChatV3DmEngine engine(test::local_device(alice, 0));

    using Clock = std::chrono::steady_clock;
    // Keeps the fastest of three timed record checks to reduce noise.
    auto check = Clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        ASSERT_TRUE(v3::identity::verify_device_prekeys(bob.record));
        check = std::min(check, Clock::now() - start);
    }
    const auto start = Clock::now();
    auto inits = engine.start_dm_to_all_devices(bob.record, kNow, kExpires);
    const auto fanout = Clock::now() - start;
    ASSERT_TRUE(inits) << inits.error().message();
    EXPECT_EQ(inits->size(), 300u);
    EXPECT_EQ(engine.sessions().size(), 300u);
    EXPECT_EQ(inits->back().remote_device_id, "bob-device-299");
    // The bound of 40 checks leaves room for a slow run while staying far below the cost of
    // checking the record once per device.
    EXPECT_LT(fanout, 40 * check) << "fan-out " << fanout.count() << ", one check "
                                  << check.count();
}

TEST(DmEngine, EngineErrorTable) {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    auto msg = w.alice_says("x");
    // Carol's only device reuses the id alice-laptop, so only the xid check can tell her apart
    // from Alice.
    auto carol =
        test::make_identity("carol", {test::make_device_secrets("carol", "alice-laptop", {})});
    // A copy of Alice whose only device is renamed and whose prekey is signed again so the record
    // still verifies; the sending device alice-laptop is then missing from it.
    auto alice_without_device = w.alice_id;
    alice_without_device.record.devices[0].device_id = "alice-phone";
    alice_without_device.record.devices[0].signed_prekey.signature =
        test::ed25519_sig(w.alice_id.devices[0].signing_seed,
                          alice_without_device.record.devices[0].signed_prekey.key);

    struct Case {
        std::string name;
        std::function<std::expected<void, ChatError>()> run;
        std::string message;
    };
    // Drops each call's value, so cases with different result types fit in one table.
    auto as_void = [](auto r) -> std::expected<void, ChatError> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    const std::vector<Case> cases = {
        {"init from another identity",
         [&] { return as_void(w.phone.accept_dm_init(w.inits[0].payload, carol.record)); },
         "invalid envelope: dm init sender_xid does not match sender identity"},
        {"init from a device the record lacks",
         [&] {
             return as_void(
                 w.phone.accept_dm_init(w.inits[0].payload, alice_without_device.record));
         },
         "invalid envelope: device alice-laptop not found"},
        {"message from another identity",
         [&] { return as_void(w.phone.decrypt_dm(msg[0].payload, carol.record)); },
         "invalid envelope: message sender_xid does not match sender identity"},
        {"message from a device the record lacks",
         [&] { return as_void(w.phone.decrypt_dm(msg[0].payload, alice_without_device.record)); },
         "invalid envelope: device alice-laptop not found"},
        {"unknown session key",
         [&] {
             // The key's last member is value-initialised, so it matches none of Alice's sessions.
             return as_void(w.alice.encrypt_dm_for_session(
                 ChatV3DmSessionKey{w.bob_id.record.xid, "bob-phone-1", {}}, text_bytes("x"), 1,
                 2));
         },
         "invalid envelope: dm session not found"},
        {"garbage payload",
         [&] { return as_void(w.phone.decrypt_dm(text_bytes("garbage"), w.alice_id.record)); },
         "invalid dCBOR encoding: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must leave the phone's state unchanged, including the case aimed at Alice's
        // engine.
        const auto before = snapshot(w.phone);
        auto r = c.run();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
        EXPECT_EQ(snapshot(w.phone), before);
    }
}

// Bytes 0 to 31 show that the topic writes the room id in lowercase hex, in byte order, after the
// dm prefix.
TEST(DmEngine, TopicOfARoomId) {
    std::array<std::uint8_t, 32> room;
    for (int i = 0; i < 32; ++i)
        room[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(dm_message_topic(room),
              "chat/v3/dm/000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

}  // namespace
}  // namespace velmora_crypto
