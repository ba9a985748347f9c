/*
 * Exercises the broadcast engine end to end. Alice's laptop starts sender-key generations, and
 * Bob's phone and tablet accept the distributions and decrypt messages, each device with its own
 * store. The store-backed calls persist state and record seen message ids, and the plain calls are
 * used to move the sender forward without touching its store. The tests cover replay refusal,
 * rotation that drops a device, the skip window, restoring persisted snapshots and the refusals of
 * restore, a receiver stopped between its two store writes, the engine's error texts, and the
 * in-memory store's ordering and matching rules.
 */
#include <gtest/gtest.h>

#include "seal_recorder.hpp"
#include "v3_support.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast_engine.hpp"
#include "velmora_crypto/v3/broadcast_storage.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::engine;
using test::Bytes;
using test::Key32;
namespace broadcast = velmora_crypto::v3::broadcast;
namespace cbor = velmora_dcbor;

// A fixed channel id. The topics below embed it in hex.
const Key32 kChannel = test::seed32("engine channel");

// Alice's laptop broadcasts to Bob's phone and tablet; one store per device.
struct Scenario {
    test::TestIdentity alice = test::alice();
    test::TestIdentity bob = test::bob();
    ChatV3BroadcastEngine a{test::local_device(alice, 0)};
    ChatV3BroadcastEngine phone{test::local_device(bob, 0)};
    ChatV3BroadcastEngine tablet{test::local_device(bob, 1)};
    // A store for each engine. The sender's state is reloaded from a_store later, so store-backed
    // sends must persist it.
    ChatV3InMemoryStore a_store, phone_store, tablet_store;

    // Seeds each generation's chain from its number, so every generation gets a different seed. It
    // aborts on failure so that callers get the value directly.
    ChatV3PreparedBroadcastDistribution start(
        std::uint64_t generation, std::span<const broadcast::BroadcastAudienceDevice> audience) {
        auto d = a.start_broadcast_generation_with_store(
            a_store, kChannel, generation, test::seed32("chain/" + std::to_string(generation)),
            audience, 10);
        if (!d) std::abort();
        return *d;
    }
    // Sends through the sender's store and returns only the encoded payload bytes.
    Bytes send(const ChatV3BroadcastStateKey& key, std::string_view text) {
        auto m = a.encrypt_broadcast_with_store(a_store, key, test::text_bytes(text), 20, 30);
        if (!m) std::abort();
        return m->payload;
    }
};

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Walks one channel through replay refusal, out-of-order delivery, a rotation that drops the
// tablet, and a sequence number beyond the skip window.
TEST(BroadcastEngine, RotationExcludesTheRemovedDeviceAndReplaysAreRefused) {
    test::SealRecorder seals;
    Scenario s;
    const auto everyone = audience_for_all_devices(s.bob.record);
    ASSERT_EQ(everyone.size(), 2u);
    auto gen0 = s.start(0, everyone);
    // The distribution topic ends with the generation number.
    EXPECT_EQ(gen0.topic, "chat/v3/broadcast/" + velmora_test::hex(kChannel) + "/distribution/0");
    auto accepted = s.phone.accept_broadcast_distribution_with_store(s.phone_store, gen0.payload,
                                                                     s.alice.record);
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->sender_device_id, "alice-laptop");
    EXPECT_EQ(accepted->state_key, gen0.state_key);
    ASSERT_TRUE(s.tablet.accept_broadcast_distribution_with_store(s.tablet_store, gen0.payload,
                                                                  s.alice.record));

    auto m0 =
        s.a.encrypt_broadcast_with_store(s.a_store, gen0.state_key, test::text_bytes("hi"), 20, 30);
    ASSERT_TRUE(m0);
    EXPECT_EQ(m0->topic, "chat/v3/broadcast/" + velmora_test::hex(kChannel) + "/message");
    for (auto* device : {&s.phone, &s.tablet}) {
        // Each device has its own store, so a seen mark on the phone does not affect the tablet.
        auto& store = device == &s.phone ? s.phone_store : s.tablet_store;
        auto got = device->decrypt_broadcast_with_store(store, m0->payload, s.alice.record);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(text_of(got->plaintext), "hi");
        EXPECT_EQ(got->sender_seq, 0u);
        // The same bytes again: refused by the store before anything is decoded.
        auto again = device->decrypt_broadcast_with_store(store, m0->payload, s.alice.record);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "invalid envelope: broadcast message was already seen");
    }
    // The same record with an unknown key added: new bytes, new id, refused by the state.
    auto value = cbor::decode(m0->payload);
    auto map = std::get<cbor::Map>(value->data);
    map.push_back(cbor::entry(40, cbor::Value::uint(1)));
    // The bytes differ, so the message id differs and the store's seen check passes. The receiving
    // state then refuses sequence 0, which it has already taken.
    auto twin = cbor::encode(cbor::Value::map(map));
    EXPECT_EQ(
        s.phone.decrypt_broadcast_with_store(s.phone_store, twin, s.alice.record).error().message(),
        "invalid envelope: broadcast sender_seq 0 was already received or skipped");

    // Out of order within the window.
    auto m1 = s.send(gen0.state_key, "one");
    // m1 and m2 are sequences 1 and 2. Taking 2 first leaves 1 as a skipped key that still opens
    // afterwards.
    auto m2 = s.send(gen0.state_key, "two");
    ASSERT_EQ(
        text_of(s.phone.decrypt_broadcast_with_store(s.phone_store, m2, s.alice.record)->plaintext),
        "two");
    ASSERT_EQ(
        text_of(s.phone.decrypt_broadcast_with_store(s.phone_store, m1, s.alice.record)->plaintext),
        "one");

    // Rotation to generation 1 without the tablet.
    const std::vector<broadcast::BroadcastAudienceDevice> phone_only{everyone[0]};
    // Generation 1 is wrapped only for the phone. The tablet keeps generation 0.
    auto gen1 = s.start(1, phone_only);
    ASSERT_TRUE(s.phone.accept_broadcast_distribution_with_store(s.phone_store, gen1.payload,
                                                                 s.alice.record));
    auto excluded = s.tablet.accept_broadcast_distribution_with_store(s.tablet_store, gen1.payload,
                                                                      s.alice.record);
    ASSERT_FALSE(excluded);
    EXPECT_EQ(excluded.error().message(),
              "decryption failed: no sender-key wrap for recipient device");
    auto g1 = s.send(gen1.state_key, "gen one");
    EXPECT_EQ(
        text_of(s.phone.decrypt_broadcast_with_store(s.phone_store, g1, s.alice.record)->plaintext),
        "gen one");
    EXPECT_EQ(
        s.tablet.decrypt_broadcast_with_store(s.tablet_store, g1, s.alice.record).error().message(),
        "invalid envelope: broadcast sender-key state not found");
    // A failed payload is not marked seen: once the tablet has nothing, retrying gives the same.
    EXPECT_FALSE(s.tablet_store.has_seen_broadcast_message(broadcast_message_id(g1)).value());

    // Generation 0 still opens where it is held.
    auto late = s.send(gen0.state_key, "late gen0");
    // The sender still holds generation 0 next to generation 1, and the tablet can open what it
    // sends on it.
    EXPECT_EQ(
        text_of(
            s.tablet.decrypt_broadcast_with_store(s.tablet_store, late, s.alice.record)->plaintext),
        "late gen0");

    // Beyond the skip window: the Part's text, and a retry after a failure is allowed.
    for (int i = 0; i < 25001; ++i)
        ASSERT_TRUE(s.a.encrypt_broadcast(gen1.state_key, test::text_bytes("dropped"), 1, 2));
    // g1 was sequence 0, and the loop took sequences 1 through 25001 without the phone seeing
    // them. far is therefore 25002, while the phone expects 1.
    auto far = s.send(gen1.state_key, "far");
    auto refused = s.phone.decrypt_broadcast_with_store(s.phone_store, far, s.alice.record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid envelope: broadcast sender_seq 25002 is too far ahead of expected 1");
    EXPECT_FALSE(s.phone_store.has_seen_broadcast_message(broadcast_message_id(far)).value());
    // No (key, nonce) pair sealed two different inputs anywhere in the scenario.
    EXPECT_GT(seals.seals(), 25000u);
    EXPECT_TRUE(seals.reuses().empty());
}

// A sender and a receiver rebuilt from their stores continue mid-chain and keep their skipped
// keys. Restore refuses duplicates, older generations and damaged snapshots.
TEST(BroadcastEngine, PersistedStatesRestoreAndContinue) {
    test::SealRecorder seals;
    Scenario s;
    const auto everyone = audience_for_all_devices(s.bob.record);
    auto gen0 = s.start(0, everyone);
    ASSERT_TRUE(s.phone.accept_broadcast_distribution_with_store(s.phone_store, gen0.payload,
                                                                 s.alice.record));
    // Sequences 0-2 are received in order.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(s.phone.decrypt_broadcast_with_store(s.phone_store, s.send(gen0.state_key, "m"),
                                                         s.alice.record));
    auto skipped_over = s.send(gen0.state_key, "kept for later");  // seq 3
    // Receiving sequence 4 leaves sequence 3 as a skipped key in the phone's stored state.
    ASSERT_TRUE(s.phone.decrypt_broadcast_with_store(s.phone_store, s.send(gen0.state_key, "4"),
                                                     s.alice.record));

    // Fresh engines from the stores continue exactly.
    ChatV3BroadcastEngine a2{test::local_device(s.alice, 0)};
    // A new engine for the phone, restored only from the phone's store.
    ChatV3BroadcastEngine phone2{test::local_device(s.bob, 0)};
    auto a_keys = a2.restore_broadcast_states_from_store(s.a_store);
    ASSERT_TRUE(a_keys);
    // The sender holds a single state, keyed by generation 0.
    EXPECT_EQ(*a_keys, std::vector<ChatV3BroadcastStateKey>{gen0.state_key});
    ASSERT_TRUE(phone2.restore_broadcast_states_from_store(s.phone_store));
    auto next =
        a2.encrypt_broadcast_with_store(s.a_store, gen0.state_key, test::text_bytes("five"), 1, 2);
    ASSERT_TRUE(next);
    // The restored sender continues at 5 after sequences 0 through 4.
    EXPECT_EQ(next->record.sender_seq, 5u);
    EXPECT_EQ(
        text_of(phone2.decrypt_broadcast_with_store(s.phone_store, next->payload, s.alice.record)
                    ->plaintext),
        "five");
    // The skipped key for sequence 3 survived the restore.
    EXPECT_EQ(
        text_of(phone2.decrypt_broadcast_with_store(s.phone_store, skipped_over, s.alice.record)
                    ->plaintext),
        "kept for later");

    // A restore never overwrites a held state, nor brings back an older generation.
    auto stored = s.a_store.load_broadcast_states(s.alice.record.xid, "alice-laptop").value();
    // The load happens after "five" was sent through the store, so this snapshot includes that
    // send.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(a2.restore_broadcast_state(stored[0]).error().message(),
              "invalid envelope: broadcast sender-key state already exists");
    ChatV3BroadcastEngine a3{test::local_device(s.alice, 0)};
    // a3 now holds generation 1, so generation 0 can come back neither by restore nor by start.
    auto gen1 = a3.start_broadcast_generation(kChannel, 1, test::seed32("g1"), everyone, 5);
    ASSERT_TRUE(gen1);
    EXPECT_EQ(a3.restore_broadcast_state(stored[0]).error().message(),
              "invalid envelope: broadcast sender-key generation is older than restored state");
    EXPECT_EQ(a3.start_broadcast_generation(kChannel, 0, test::seed32("g0"), everyone, 5)
                  .error()
                  .message(),
              "invalid envelope: broadcast sender-key generation is older than restored state");
    // The refusals leave only generation 1 in a3.
    EXPECT_EQ(a3.states().size(), 1u);

    // Restore refusals.
    ChatV3BroadcastEngine a4{test::local_device(s.alice, 0)};
    auto flipped = stored[0];
    // Changing the last state byte breaks the commitment, the hash over the stored bytes.
    flipped.state.back() ^= 1;
    EXPECT_EQ(a4.restore_broadcast_state(flipped).error().message(),
              "invalid envelope: stored broadcast state commitment mismatch");
    auto other_device = stored[0];
    other_device.local_device_id = "alice-laptop-2";
    EXPECT_EQ(a4.restore_broadcast_state(other_device).error().message(),
              "invalid envelope: stored broadcast state does not belong to local device");
    auto wrong_key = stored[0];
    wrong_key.state_key.generation = 3;
    EXPECT_EQ(a4.restore_broadcast_state(wrong_key).error().message(),
              "invalid envelope: stored broadcast state key mismatch");
    auto bad_bytes = stored[0];
    bad_bytes.state = {0xa0};
    bad_bytes.commitment = primitives::sha256(bad_bytes.state);
    // The bytes match their own commitment, so they pass that check and then fail decoding, which
    // gives InvalidEncoding instead of InvalidEnvelope.
    EXPECT_EQ(a4.restore_broadcast_state(bad_bytes).error().kind(),
              ChatError::Kind::InvalidEncoding);
    // None of the refused restores added a state.
    EXPECT_TRUE(a4.states().empty());
    EXPECT_TRUE(seals.reuses().empty());

    // Restoring an older snapshot of the sender and sending again reuses a sequence number:
    // the recorder sees the message key and nonce seal a different plaintext.
    ChatV3BroadcastEngine rolled_back{test::local_device(s.alice, 0)};
    // a2 and this engine start from the same stored snapshot, so both send next at the same
    // sequence number.
    ASSERT_TRUE(rolled_back.restore_broadcast_state(stored[0]));
    test::SealRecorder rollback;
    ASSERT_TRUE(a2.encrypt_broadcast(gen0.state_key, test::text_bytes("six"), 1, 2));
    ASSERT_TRUE(rolled_back.encrypt_broadcast(gen0.state_key, test::text_bytes("not six"), 1, 2));
    // One reuse, from the single send each engine makes at that sequence.
    EXPECT_EQ(rollback.reuses().size(), 1u);
}

// An in-memory store whose writes can be made to fail, standing in for a process that stops
// before the write.
struct FaultyStore {
    // The wrapped store does the real work. Each flag makes the matching write fail with an
    // invalid-envelope error before reaching it, and reads always pass through.
    ChatV3InMemoryStore inner;
    bool fail_save = false;
    bool fail_mark = false;
    std::expected<void, ChatError> save_broadcast_state(ChatV3StoredBroadcastState state) {
        if (fail_save) return std::unexpected(ChatError::invalid_envelope("stopped"));
        return inner.save_broadcast_state(std::move(state));
    }
    std::expected<std::vector<ChatV3StoredBroadcastState>, ChatError> load_broadcast_states(
        const Key32& xid, std::string_view device) const {
        return inner.load_broadcast_states(xid, device);
    }
    std::expected<bool, ChatError> has_seen_broadcast_message(const Key32& id) const {
        return inner.has_seen_broadcast_message(id);
    }
    std::expected<bool, ChatError> mark_broadcast_message_seen(const Key32& id) {
        if (fail_mark) return std::unexpected(ChatError::invalid_envelope("stopped"));
        return inner.mark_broadcast_message_seen(id);
    }
};

// A receiver that stops part way through taking a message restarts from its store. A stop before
// the state is stored leaves the message receivable; a stop after it leaves the message refused
// in any bytes, though its id was never marked seen.
TEST(BroadcastEngine, AStopWhileReceivingNeitherLosesNorReplaysTheMessage) {
    struct Case {
        const char* name;
        bool fail_save, fail_mark;
        bool receivable_after_restart;
    };
    // In the second case the state write succeeds before the seen mark fails, so the restored
    // state already counts the message as taken.
    for (const Case c : {Case{"stop before the state is stored", true, false, true},
                         Case{"stop before the id is marked seen", false, true, false}}) {
        SCOPED_TRACE(c.name);
        Scenario s;
        auto gen0 = s.start(0, audience_for_all_devices(s.bob.record));
        FaultyStore store;
        ASSERT_TRUE(
            s.phone.accept_broadcast_distribution_with_store(store, gen0.payload, s.alice.record));
        const auto message = s.send(gen0.state_key, "once");
        store.fail_save = c.fail_save;
        store.fail_mark = c.fail_mark;
        // Either failed write makes the whole decrypt fail for the caller.
        ASSERT_FALSE(s.phone.decrypt_broadcast_with_store(store, message, s.alice.record));
        // Writes work again from here, for the restarted engine.
        store.fail_save = store.fail_mark = false;

        ChatV3BroadcastEngine restarted{test::local_device(s.bob, 0)};
        ASSERT_TRUE(restarted.restore_broadcast_states_from_store(store));
        auto map = std::get<cbor::Map>(cbor::decode(message)->data);
        // The twin has different bytes and so a different id, which exercises the state's sequence
        // check instead of the seen mark.
        map.push_back(cbor::entry(40, cbor::Value::uint(1)));
        const auto twin = cbor::encode(cbor::Value::map(map));
        if (c.receivable_after_restart) {
            // The failed save left no seen mark, so the same bytes open after the restart.
            EXPECT_FALSE(store.has_seen_broadcast_message(broadcast_message_id(message)).value());
            auto got = restarted.decrypt_broadcast_with_store(store, message, s.alice.record);
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(text_of(got->plaintext), "once");
        }
        // Received (now or before the stop): the same bytes and a twin in other bytes are refused.
        for (const auto& replay : {message, twin}) {
            auto again = restarted.decrypt_broadcast_with_store(store, replay, s.alice.record);
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().kind(), ChatError::Kind::InvalidEnvelope);
        }
    }
}

// Triggers one failure for each engine check and pins its exact message.
TEST(BroadcastEngine, EngineErrorTable) {
    Scenario s;
    const auto everyone = audience_for_all_devices(s.bob.record);
    auto gen0 = s.start(0, everyone);
    ASSERT_TRUE(s.phone.accept_broadcast_distribution(gen0.payload, s.alice.record));
    // A second accept of a generation that is already held is refused instead of replacing the
    // state.
    EXPECT_EQ(s.phone.accept_broadcast_distribution(gen0.payload, s.alice.record).error().message(),
              "invalid envelope: broadcast sender-key state already exists");
    // Passing Bob's record as the sender identity fails the xid match.
    EXPECT_EQ(s.tablet.accept_broadcast_distribution(gen0.payload, s.bob.record).error().message(),
              "invalid envelope: broadcast distribution sender_xid does not match sender identity");
    auto renamed = s.alice.record;
    renamed.devices[0].device_id = "alice-laptop-old";
    // The sending device must appear in the identity record under the id the distribution names.
    EXPECT_EQ(s.tablet.accept_broadcast_distribution(gen0.payload, renamed).error().message(),
              "invalid envelope: device alice-laptop not found");

    auto m = s.a.encrypt_broadcast(gen0.state_key, test::text_bytes("x"), 1, 2);
    ASSERT_TRUE(m);
    EXPECT_EQ(s.phone.decrypt_broadcast(m->payload, s.bob.record).error().message(),
              "invalid envelope: broadcast message sender_xid does not match sender identity");
    EXPECT_EQ(s.tablet.decrypt_broadcast(m->payload, s.alice.record).error().message(),
              "invalid envelope: broadcast sender-key state not found");
    // The phone holds this state as a receiver and cannot send on it.
    EXPECT_EQ(
        s.phone.encrypt_broadcast(gen0.state_key, test::text_bytes("x"), 1, 2).error().message(),
        "invalid envelope: local device is not the sender for this broadcast state");
    auto missing = gen0.state_key;
    // No state exists for generation 7, so encrypting and persisting both fail the lookup.
    missing.generation = 7;
    EXPECT_EQ(s.a.encrypt_broadcast(missing, test::text_bytes("x"), 1, 2).error().message(),
              "invalid envelope: broadcast sender-key state not found");
    EXPECT_EQ(s.a.persist_broadcast_state(s.a_store, missing).error().message(),
              "invalid envelope: broadcast sender-key state not found");
    // Starting generation 0 again while it is held is refused.
    EXPECT_EQ(s.a.start_broadcast_generation(kChannel, 0, test::seed32("again"), everyone, 1)
                  .error()
                  .message(),
              "invalid envelope: broadcast sender-key state already exists");
}

// A load returns only exact xid and device matches, ordered by generation. Saving the same key
// again replaces the earlier state.
TEST(BroadcastStore, KeysOrderAndMatchExactly) {
    ChatV3InMemoryStore store;
    EXPECT_TRUE(store.load_broadcast_states(Key32{1}, "bob-phone-1")->empty());
    auto make = [](Key32 xid, std::string device, std::uint64_t generation, std::uint8_t tag) {
        ChatV3StoredBroadcastState s;
        s.local_xid = xid;
        s.local_device_id = std::move(device);
        s.state_key = {Key32{9}, Key32{8}, "alice-laptop", generation};
        s.state = {tag};
        return s;
    };
    // Saved out of order, yet the load below still returns 0, 1, 2.
    for (std::uint64_t g : {2u, 0u, 1u})
        ASSERT_TRUE(store.save_broadcast_state(make(Key32{1}, "bob-phone-1", g, 1)));
    ASSERT_TRUE(store.save_broadcast_state(make(Key32{1}, "bob-phone-1", 1, 2)));  // replaces
    // Near-miss device ids and another xid. None of them may appear in the load.
    ASSERT_TRUE(store.save_broadcast_state(make(Key32{1}, "bob-phone", 0, 3)));
    ASSERT_TRUE(store.save_broadcast_state(make(Key32{1}, "bob-phone-10", 0, 4)));
    ASSERT_TRUE(store.save_broadcast_state(make(Key32{2}, "bob-phone-1", 0, 5)));
    // Three states, with generation 1 carrying the replacement tag 2.
    auto loaded = store.load_broadcast_states(Key32{1}, "bob-phone-1").value();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].state_key.generation, 0u);
    EXPECT_EQ(loaded[1].state_key.generation, 1u);
    EXPECT_EQ(loaded[1].state, Bytes{2});
    EXPECT_EQ(loaded[2].state_key.generation, 2u);

    const Key32 id = test::seed32("id");
    EXPECT_FALSE(*store.has_seen_broadcast_message(id));
    // Marking returns true only when the id is new, and a second mark of the same id returns
    // false.
    EXPECT_TRUE(*store.mark_broadcast_message_seen(id));
    EXPECT_FALSE(*store.mark_broadcast_message_seen(id));
    EXPECT_TRUE(*store.has_seen_broadcast_message(id));
}

}  // namespace
}  // namespace velmora_crypto
