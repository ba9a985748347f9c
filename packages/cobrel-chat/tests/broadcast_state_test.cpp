// Sender-key broadcasts: the audience hash and the key schedule of a sender key state.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "broadcast_support.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::broadcast;
using namespace velmora_crypto::broadcast_test;
using test::Bytes;
using test::Key32;
using velmora_test::hex;
namespace storage = velmora_crypto::v3::storage;
namespace cbor = velmora_dcbor;

// Hashes four devices, checks that every ordering of them gives the same hash, and checks that
// changing any one field of any device changes it.
TEST(BroadcastAudience, HashIgnoresOrderAndSeesEveryField) {
    std::vector<BroadcastAudienceDevice> list{{Key32{2}, "phone", Key32{7}},
                                              {Key32{1}, "tablet", Key32{8}},
                                              {Key32{1}, "tab", Key32{9}},
                                              {Key32{1}, "tablet-2", Key32{9}}};
    const auto base = broadcast_audience_hash(list);
    // next_permutation needs a sorted start to visit every order. The device ids are all distinct,
    // so the comparator tells every entry apart and all 4! = 24 orders are hashed.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
    do {
        EXPECT_EQ(broadcast_audience_hash(list), base);
    } while (std::next_permutation(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.device_id < b.device_id;
    }));
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Field 0 flips the last xid byte, field 1 extends the device id and field 2 flips the
        // first agreement key byte: 12 variants, each of which must hash differently.
        for (int field = 0; field < 3; ++field) {
            auto changed = list;
            if (field == 0) changed[i].xid[31] ^= 1;
            if (field == 1) changed[i].device_id += "x";
            if (field == 2) changed[i].agreement_public_key[0] ^= 1;
            EXPECT_NE(broadcast_audience_hash(changed), base) << i << "/" << field;
        }
    }
    // An empty audience hashes the one-byte empty array.
    const std::array<std::uint8_t, 1> empty{0x80};
    // The hash is SHA-256 over the encoded array, as the empty case shows.
    EXPECT_EQ(broadcast_audience_hash({}), primitives::sha256(empty));
}

// Only xid and device id together make a duplicate. The third entry repeats the first one's pair
// with a different key and is refused; the second shares "phone" under another xid and is allowed.
TEST(BroadcastAudience, DuplicatesAreRefusedByXidAndDeviceOnly) {
    std::vector<BroadcastAudienceDevice> list{{Key32{1}, "phone", Key32{1}},
                                              {Key32{2}, "phone", Key32{2}},
                                              {Key32{1}, "phone", Key32{3}}};
    auto r = validate_audience_devices(list);
    ASSERT_FALSE(r);
    // The error names the device id of the repeated pair.
    EXPECT_EQ(r.error().message(), "invalid envelope: duplicate broadcast audience device phone");
    list.pop_back();
    EXPECT_TRUE(validate_audience_devices(list));
    EXPECT_TRUE(validate_audience_devices({}));
}

TEST(BroadcastAudience, LargeAudienceStaysFast) {
    // A set, not a pairwise scan: 10000 distinct devices and one duplicate at the end.
    std::vector<BroadcastAudienceDevice> list;
    for (int i = 0; i < 10000; ++i)
        list.push_back({Key32{1}, "device-" + std::to_string(i), Key32{}});
    // The time limit covers validating 10000 distinct devices, the failing run with one copy
    // appended, and hashing all 10001 entries.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(validate_audience_devices(list));
    // Copies entry 4321 to the end, so the duplicate can only be found after almost the whole list
    // has been seen.
    list.push_back(list[4321]);
    EXPECT_FALSE(validate_audience_devices(list));
    broadcast_audience_hash(list);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Sends 100 messages, delivers them in a shuffled order and checks that each opens with its own
// text, leaving the receiver exactly in step with the sender.
TEST(BroadcastSchedule, SenderAndReceiverAgreeInAnyDeliveryOrder) {
    Chain c;
    std::vector<BroadcastMessageRecord> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(c.send("message " + std::to_string(i)));
    EXPECT_EQ(records[0].sender_seq, 0u);
    EXPECT_EQ(records[1].sender_seq, 1u);
    // Nonces that differ only in the last argument must differ.
    EXPECT_NE(hex(derive_broadcast_nonce(kChannel, 0, 0)),
              hex(derive_broadcast_nonce(kChannel, 0, 1)));
    // A fixed seed makes the delivery order the same on every run.
    std::mt19937 shuffle(14);
    std::shuffle(records.begin(), records.end(), shuffle);
    for (const auto& r : records) {
        auto plaintext = decrypt_broadcast_message(c.receiver, r, c.key);
        ASSERT_TRUE(plaintext) << r.sender_seq << ": " << plaintext.error().message();
        EXPECT_EQ(*plaintext, test::text_bytes("message " + std::to_string(r.sender_seq)));
    }
    // Early arrivals leave skipped keys that later arrivals use up; after all 100, none remain and
    // the next expected sequence is 100.
    EXPECT_TRUE(c.receiver.skipped_message_keys.empty());
    EXPECT_EQ(c.receiver.next_sender_seq, 100u);
    EXPECT_EQ(hex(c.receiver.chain_key.span()), hex(c.sender.chain_key.span()));
}

TEST(BroadcastSchedule, SkippedKeysAreKeptOnceAndStaleOnesRefused) {
    Chain c;
    auto r5 = c.send_at(5);
    // Receiving sequence 5 first stores keys for 0 to 4 and moves the next expected sequence to 6.
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r5, c.key));
    EXPECT_EQ(skipped_seqs(c.receiver), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(c.receiver.next_sender_seq, 6u);

    Chain again;
    // A second Chain gives a record at sequence 3 that opens on c's receiver, so Chain values
    // built the same way produce matching records.
    auto r3 = again.send_at(3);
    // Sequence 3's key is removed from the skipped map when used, which is what makes the replay
    // below stale.
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r3, c.key));
    EXPECT_EQ(skipped_seqs(c.receiver), (std::vector<std::uint64_t>{0, 1, 2, 4}));
    const auto before = snapshot(c.receiver);
    auto replay = decrypt_broadcast_message(c.receiver, r3, c.key);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(),
              "invalid envelope: broadcast sender_seq 3 was already received or skipped");
    EXPECT_EQ(snapshot(c.receiver), before);
}

TEST(BroadcastSchedule, ForwardJumpLimitIsExactAndRefusalChangesNothing) {
    Chain c;
    auto far = c.send_at(kMaxForwardJump + 1);
    const auto before = snapshot(c.receiver);
    auto refused = decrypt_broadcast_message(c.receiver, far, c.key);
    ASSERT_FALSE(refused);
    // kMaxForwardJump + 1 is 25001 here, as the error text shows, and the jump is measured from
    // the expected sequence 0.
    EXPECT_EQ(refused.error().message(),
              "invalid envelope: broadcast sender_seq 25001 is too far ahead of expected 0");
    EXPECT_EQ(snapshot(c.receiver), before);

    Chain d;
    auto edge = d.send_at(kMaxForwardJump);
    // A jump of exactly kMaxForwardJump is accepted; its gap holds more keys than the cap, so the
    // map ends full.
    ASSERT_TRUE(decrypt_broadcast_message(d.receiver, edge, d.key));
    EXPECT_EQ(d.receiver.next_sender_seq, kMaxForwardJump + 1);
    EXPECT_EQ(d.receiver.skipped_message_keys.size(), kMaxSkippedMessageKeys);
}

TEST(BroadcastSchedule, SkippedMapKeepsTheNewest2000) {
    Chain c;
    auto r = c.send_at(2500);
    // Sequence 2500 leaves 2500 skipped keys, 0 to 2499. Only the newest 2000 stay, so 500 to 2499
    // remain and 0 to 499 are dropped.
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
    const auto seqs = skipped_seqs(c.receiver);
    ASSERT_EQ(seqs.size(), 2000u);
    EXPECT_EQ(seqs.front(), 500u);
    EXPECT_EQ(seqs.back(), 2499u);

    // 499 was evicted: refused; 500 opens once. The kept key equals the sender's.
    Chain replay;
    auto r499 = replay.send_at(499);
    auto r500 = replay.send("at 500");
    // 499 was evicted, so it reads as already received or skipped.
    EXPECT_EQ(decrypt_broadcast_message(c.receiver, r499, c.key).error().message(),
              "invalid envelope: broadcast sender_seq 499 was already received or skipped");
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r500, c.key));
    // Opening 500 removed its key, so a second delivery fails.
    EXPECT_FALSE(decrypt_broadcast_message(c.receiver, r500, c.key));

    // A further jump of 10 evicts the oldest ten.
    auto r2511 = c.send_at(2511);
    // The receiver expects 2501, so keys for 2501 to 2510 are added to the 1999 left after 500 was
    // used. That makes 2009 keys, and the oldest nine, 501 to 509, are evicted.
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r2511, c.key));
    const auto after = skipped_seqs(c.receiver);
    EXPECT_EQ(after.size(), 2000u);
    EXPECT_EQ(after.front(), 510u);  // 500 was opened, so nine are evicted
    EXPECT_EQ(after.back(), 2510u);
}

TEST(BroadcastSchedule, HostileRestoredMapIsTrimmedOnTheNextInsertion) {
    // A stored state may carry any number of skipped keys; the receiving step never lets the
    // map grow past the cap once it inserts.
    Chain c;
    std::vector<SkippedKey> skipped;
    // Every skipped key gets the same value; only the count matters for trimming.
    for (std::uint64_t k = 0; k < 5000; ++k)
        skipped.push_back({k, velmora_secret::SecretArray<32>(kChain)});
    auto p = c.sender.to_parts();
    auto hostile = BroadcastSenderKeyState::from_parts(
        p.channel_id, p.sender_xid, p.sender_device_id, p.generation, p.audience_hash, 5000,
        c.sender.chain_key.span(), std::move(skipped));
    auto bytes = snapshot(hostile);
    auto decoded = storage::decode_broadcast_sender_key_state(bytes);
    ASSERT_TRUE(decoded);
    // Decoding a stored state keeps all 5000 skipped keys; the cap is applied on insertion, not on
    // load.
    EXPECT_EQ(decoded->skipped_message_keys.size(), 5000u);
    Chain sender;
    auto r = sender.send_at(5001);
    // The restored chain key belongs to sequence 0, not 5000: the message does not open and
    // nothing changes; a matching chain key opens and trims.
    EXPECT_FALSE(decrypt_broadcast_message(*decoded, r, c.key));
    // The failed attempt leaves the decoded state byte for byte as it was stored.
    EXPECT_EQ(snapshot(*decoded), bytes);
    Chain reference;
    auto at5000 = reference.sender.clone();
    // Advancing a fresh sender 5000 times gives the chain key at sequence 5000, where the receiver
    // must start to reach the record at 5001.
    while (at5000.next_sender_seq < 5000)
        ASSERT_TRUE(advance_sender_key_state(at5000));
    decoded->chain_key = at5000.chain_key.clone();
    ASSERT_TRUE(decrypt_broadcast_message(*decoded, r, c.key));
    EXPECT_LE(decoded->skipped_message_keys.size(), kMaxSkippedMessageKeys);
    // The record at 5001 skips 5000, so that key is inserted and kept while older keys are trimmed
    // to the cap.
    EXPECT_TRUE(decoded->skipped_message_keys.contains(5000));
}

// A refusal at the sequence limit must leave state untouched: for the sender on encrypt or
// advance, and for the receiver on receipt.
TEST(BroadcastSchedule, OverflowIsRefusedBeforeAnythingMoves) {
    Chain c;
    c.sender.next_sender_seq = kMax;
    const auto before = snapshot(c.sender);
    auto r = encrypt_broadcast_message(c.sender, test::text_bytes("x"), c.seed, 1, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid envelope: broadcast sender sequence overflow");
    EXPECT_EQ(snapshot(c.sender), before);
    EXPECT_FALSE(advance_sender_key_state(c.sender));
    EXPECT_EQ(snapshot(c.sender), before);

    // A receiver at kMax - 3 given a (signed) record at kMax.
    Chain d;
    d.sender.next_sender_seq = kMax - 1;
    auto last = d.send("last");  // kMax - 1
    last.sender_seq = kMax;
    // The record is relabelled to kMax and re-signed, so it passes the signature check and can
    // only fail on its sequence.
    last.signature = test::ed25519_sig(d.seed, encode_message(last, false));
    d.receiver.next_sender_seq = kMax - 3;
    const auto rb = snapshot(d.receiver);
    auto refused = decrypt_broadcast_message(d.receiver, last, d.key);
    ASSERT_FALSE(refused);
    // It is refused as overflow even though the jump of 3 is far inside the forward limit, and the
    // snapshot shows no skipped key was stored.
    EXPECT_EQ(refused.error().message(), "invalid envelope: broadcast sender sequence overflow");
    EXPECT_EQ(snapshot(d.receiver), rb);
}

TEST(BroadcastSchedule, PartsRoundTripSortsAndKeepsTheLaterDuplicate) {
    std::vector<SkippedKey> skipped;
    skipped.push_back({9, velmora_secret::SecretArray<32>(Key32{9})});
    skipped.push_back({5, velmora_secret::SecretArray<32>(Key32{1})});
    skipped.push_back({5, velmora_secret::SecretArray<32>(Key32{2})});
    // from_parts takes skipped keys unsorted and with a repeated sequence; to_parts returns them
    // sorted by sequence, one per sequence, keeping the later of the two entries for 5.
    auto s = BroadcastSenderKeyState::from_parts(kChannel, Key32{3}, "d", 4, Key32{5}, 10, kChain,
                                                 std::move(skipped));
    auto p = s.to_parts();
    ASSERT_EQ(p.skipped.size(), 2u);
    EXPECT_EQ(p.skipped[0].seq, 5u);
    // A key[0] of 2 shows that the later entry for sequence 5 was kept.
    EXPECT_EQ(p.skipped[0].key[0], 2);
    EXPECT_EQ(p.skipped[1].seq, 9u);
}

}  // namespace
}  // namespace velmora_crypto
