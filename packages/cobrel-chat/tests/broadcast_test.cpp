/*
 * Exercises the sender-key broadcast layer from end to end: the audience hash and its duplicate
 * checks, the sending and receiving key schedule with its map of skipped keys, signed message
 * records, sender-key distributions, and the stored state form. The Chain fixture builds one
 * sender state and an identical receiver clone from the same chain key, so records made by
 * advancing the sender can be handed to the receiver in any order. Most refusal tests encode the
 * state before the call and compare it afterwards, which shows that a failed step changes nothing.
 * Decoder tests rewrite a single map key of a valid encoding through with_key and match the exact
 * error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "v3_support.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast.hpp"
#include "velmora_crypto/v3/broadcast_storage.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::broadcast;
using test::Bytes;
using test::Key32;
using velmora_test::hex;
namespace storage = velmora_crypto::v3::storage;
namespace cbor = velmora_dcbor;

// The largest sequence number, used to push sender and receiver counters to the edge of the 64-bit
// range.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Both are fixed seeded keys, so every Chain in every test starts from the same channel and chain
// key, and a fresh Chain reproduces another one's records.
const Key32 kChannel = test::seed32("channel");
const Key32 kChain = test::seed32("chain");

// Alice's laptop sends; `seed` signs. The receiver starts from the same chain key.
struct Chain {
    // Bob's devices form the audience; the distribution tests rely on there being two of them, a
    // phone and a tablet.
    test::TestIdentity alice = test::alice();
    test::TestIdentity bob = test::bob();
    // Records are signed with the seed of Alice's first device, and receivers verify them against
    // `key`, its public half.
    Key32 seed = alice.devices[0].signing_seed;
    Key32 key = test::ed25519_pub(seed);
    std::vector<BroadcastAudienceDevice> audience;
    BroadcastSenderKeyState sender;
    BroadcastSenderKeyState receiver;

    // The audience lists every Bob device as xid, device id and agreement public key, and its hash
    // is bound into the state. The state starts at sequence 0 with no skipped keys.
    explicit Chain(std::uint64_t generation = 0) {
        for (std::size_t i = 0; i < bob.devices.size(); ++i)
            audience.push_back({bob.record.xid, bob.devices[i].device_id,
                                test::x25519_pub(bob.devices[i].agreement_secret)});
        sender = BroadcastSenderKeyState::from_parts(kChannel, alice.record.xid, "alice-laptop",
                                                     generation, broadcast_audience_hash(audience),
                                                     0, kChain, {});
        // The receiver is a clone rather than a copy of the same object, so sender and receiver
        // advance independently from the same starting point.
        receiver = sender.clone();
    }
    // Each record is created at time 100 and by default expires at 200. A failed encrypt calls
    // std::abort, which ends the whole process rather than only the current test.
    BroadcastMessageRecord send(std::string_view text, std::uint64_t expires = 200) {
        auto r = encrypt_broadcast_message(sender, test::text_bytes(text), seed, 100, expires);
        if (!r) std::abort();
        return *r;
    }
    // Sends up to and including sequence n; returns the record of n.
    BroadcastMessageRecord send_at(std::uint64_t n) {
        // Each advance consumes one sequence number without sending, so the receiver later sees a
        // gap and stores skipped keys for it. Calling this at or below the current sequence just
        // sends at the current one.
        while (sender.next_sender_seq < n) {
            if (!advance_sender_key_state(sender)) std::abort();
        }
        return send("at " + std::to_string(n));
    }
};

// The encoded stored form serves as a byte-exact equality probe: two states match when their
// snapshots match.
Bytes snapshot(const BroadcastSenderKeyState& s) {
    return storage::encode_broadcast_sender_key_state(s);
}

// The sequence numbers come out in the map's iteration order, and the tests compare them against
// ascending lists.
std::vector<std::uint64_t> skipped_seqs(const BroadcastSenderKeyState& s) {
    std::vector<std::uint64_t> out;
    for (const auto& [k, v] : s.skipped_message_keys)
        out.push_back(k);
    return out;
}

// The encoding of a record's map with `key` replaced by `v`, or removed when `v` is empty.
Bytes with_key(const cbor::Value& record, std::uint64_t key, std::optional<cbor::Value> v) {
    auto map = std::get<cbor::Map>(record.data);
    std::erase_if(map, [&](const auto& e) { return e.key == cbor::Value::uint(key); });
    if (v) map.push_back(cbor::entry(key, std::move(*v)));
    return cbor::encode(cbor::Value::map(std::move(map)));
}

// ---- audience ----

TEST(BroadcastAudience, HashIgnoresOrderAndSeesEveryField) {
    // Two entries share xid 1, and the device ids differ only in suffixes, so the hash cannot rely
    // on a prefix or on the xid alone.
    std::vector<BroadcastAudienceDevice> list{{Key32{2}, "phone", Key32{7}},
                                              {Key32{1}, "tablet", Key32{8}},
                                              {Key32{1}, "tab", Key32{9}},
                                              {Key32{1}, "tablet-2", Key32{9}}};
    const auto base = broadcast_audience_hash(list);
    // Sorting by device_id first lets next_permutation walk all 24 orders of the four entries
    // before it returns false.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a.device_id < b.device_id; });
    do {
        EXPECT_EQ(broadcast_audience_hash(list), base);
    } while (std::next_permutation(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.device_id < b.device_id;
    }));
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (int field = 0; field < 3; ++field) {
            auto changed = list;
            // Each field of each entry is changed in turn: the last byte of the xid, an appended
            // character on the id, or the first byte of the agreement key. Every single change
            // must move the hash.
            if (field == 0) changed[i].xid[31] ^= 1;
            if (field == 1) changed[i].device_id += "x";
            if (field == 2) changed[i].agreement_public_key[0] ^= 1;
            EXPECT_NE(broadcast_audience_hash(changed), base) << i << "/" << field;
        }
    }
    // An empty audience hashes the one-byte empty array.
    const std::array<std::uint8_t, 1> empty{0x80};
    EXPECT_EQ(broadcast_audience_hash({}), primitives::sha256(empty));
}

TEST(BroadcastAudience, DuplicatesAreRefusedByXidAndDeviceOnly) {
    // The first and third entries share xid 1 and "phone" but differ in agreement key, so the key
    // takes no part in the duplicate test. The second entry shares only the name and is allowed.
    std::vector<BroadcastAudienceDevice> list{{Key32{1}, "phone", Key32{1}},
                                              {Key32{2}, "phone", Key32{2}},
                                              {Key32{1}, "phone", Key32{3}}};
    auto r = validate_audience_devices(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid envelope: duplicate broadcast audience device phone");
    // Dropping the third entry leaves only the pair that differs by xid, which passes; an empty
    // list passes as well.
    list.pop_back();
    EXPECT_TRUE(validate_audience_devices(list));
    EXPECT_TRUE(validate_audience_devices({}));
}

TEST(BroadcastAudience, LargeAudienceStaysFast) {
    // A set, not a pairwise scan: 10000 distinct devices and one duplicate at the end.
    std::vector<BroadcastAudienceDevice> list;
    // All entries share xid 1 and differ only by device id, so uniqueness rests on the id string.
    for (int i = 0; i < 10000; ++i)
        list.push_back({Key32{1}, "device-" + std::to_string(i), Key32{}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(validate_audience_devices(list));
    // The copy of a middle entry makes a duplicate that a scan over the whole list must find.
    list.push_back(list[4321]);
    EXPECT_FALSE(validate_audience_devices(list));
    broadcast_audience_hash(list);
    // The five-second bound covers both validations and the hash of the 10001-entry list.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- key schedule and state ----

TEST(BroadcastSchedule, SenderAndReceiverAgreeInAnyDeliveryOrder) {
    Chain c;
    std::vector<BroadcastMessageRecord> records;
    // One hundred consecutive sends produce sequences 0 to 99, each sealed with the chain key of
    // its own step.
    for (int i = 0; i < 100; ++i)
        records.push_back(c.send("message " + std::to_string(i)));
    EXPECT_EQ(records[0].sender_seq, 0u);
    EXPECT_EQ(records[1].sender_seq, 1u);
    // Changing only the last argument changes the nonce, so no two sequences of one channel share
    // a nonce.
    EXPECT_NE(hex(derive_broadcast_nonce(kChannel, 0, 0)),
              hex(derive_broadcast_nonce(kChannel, 0, 1)));
    // The fixed seed gives the same delivery order on every run, so a failure can be reproduced.
    std::mt19937 shuffle(14);
    std::shuffle(records.begin(), records.end(), shuffle);
    for (const auto& r : records) {
        auto plaintext = decrypt_broadcast_message(c.receiver, r, c.key);
        ASSERT_TRUE(plaintext) << r.sender_seq << ": " << plaintext.error().message();
        EXPECT_EQ(*plaintext, test::text_bytes("message " + std::to_string(r.sender_seq)));
    }
    // Once all hundred have arrived, every key that was skipped for out-of-order delivery has been
    // used and removed, and the receiver's chain has caught up with the sender's.
    EXPECT_TRUE(c.receiver.skipped_message_keys.empty());
    EXPECT_EQ(c.receiver.next_sender_seq, 100u);
    EXPECT_EQ(hex(c.receiver.chain_key.span()), hex(c.sender.chain_key.span()));
}

TEST(BroadcastSchedule, SkippedKeysAreKeptOnceAndStaleOnesRefused) {
    Chain c;
    // Opening sequence 5 first makes the receiver keep keys for 0 to 4 and expect 6 next.
    auto r5 = c.send_at(5);
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r5, c.key));
    EXPECT_EQ(skipped_seqs(c.receiver), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(c.receiver.next_sender_seq, 6u);

    // A fresh Chain shares the channel and chain key, so its record at sequence 3 matches the one
    // `c` skipped. That key is used once and removed from the map.
    Chain again;
    auto r3 = again.send_at(3);
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r3, c.key));
    EXPECT_EQ(skipped_seqs(c.receiver), (std::vector<std::uint64_t>{0, 1, 2, 4}));
    const auto before = snapshot(c.receiver);
    // A second delivery of the same record must fail with the stale text and leave the receiver's
    // state byte-identical.
    auto replay = decrypt_broadcast_message(c.receiver, r3, c.key);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(),
              "invalid envelope: broadcast sender_seq 3 was already received or skipped");
    EXPECT_EQ(snapshot(c.receiver), before);
}

TEST(BroadcastSchedule, ForwardJumpLimitIsExactAndRefusalChangesNothing) {
    Chain c;
    // The record sits one beyond the forward limit. The expected text shows the limit as 25000 and
    // the receiver still expecting 0.
    auto far = c.send_at(kMaxForwardJump + 1);
    const auto before = snapshot(c.receiver);
    auto refused = decrypt_broadcast_message(c.receiver, far, c.key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "invalid envelope: broadcast sender_seq 25001 is too far ahead of expected 0");
    EXPECT_EQ(snapshot(c.receiver), before);

    Chain d;
    // Exactly at the limit the jump is accepted. Sequences 0 to 24999 are skipped, but the map is
    // trimmed to the cap.
    auto edge = d.send_at(kMaxForwardJump);
    ASSERT_TRUE(decrypt_broadcast_message(d.receiver, edge, d.key));
    EXPECT_EQ(d.receiver.next_sender_seq, kMaxForwardJump + 1);
    EXPECT_EQ(d.receiver.skipped_message_keys.size(), kMaxSkippedMessageKeys);
}

TEST(BroadcastSchedule, SkippedMapKeepsTheNewest2000) {
    Chain c;
    // The jump skips sequences 0 to 2499, which is 2500 keys; only the 2000 highest, 500 to 2499,
    // survive.
    auto r = c.send_at(2500);
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
    const auto seqs = skipped_seqs(c.receiver);
    ASSERT_EQ(seqs.size(), 2000u);
    EXPECT_EQ(seqs.front(), 500u);
    EXPECT_EQ(seqs.back(), 2499u);

    // 499 was evicted: refused; 500 opens once. The kept key equals the sender's.
    Chain replay;
    // The replay chain regenerates the records for 499 and 500 from the same starting key. 499's
    // key was evicted, so it reads as stale, while 500's key is present and works exactly once.
    auto r499 = replay.send_at(499);
    auto r500 = replay.send("at 500");
    EXPECT_EQ(decrypt_broadcast_message(c.receiver, r499, c.key).error().message(),
              "invalid envelope: broadcast sender_seq 499 was already received or skipped");
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r500, c.key));
    EXPECT_FALSE(decrypt_broadcast_message(c.receiver, r500, c.key));

    // A further jump of 10 evicts the oldest ten.
    auto r2511 = c.send_at(2511);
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
    // Five thousand skipped entries, every one carrying kChain, with next_sender_seq at 5000 but
    // the chain key still that of sequence 0, which no honest state would hold.
    for (std::uint64_t k = 0; k < 5000; ++k)
        skipped.push_back({k, velmora_secret::SecretArray<32>(kChain)});
    auto p = c.sender.to_parts();
    auto hostile = BroadcastSenderKeyState::from_parts(
        p.channel_id, p.sender_xid, p.sender_device_id, p.generation, p.audience_hash, 5000,
        c.sender.chain_key.span(), std::move(skipped));
    auto bytes = snapshot(hostile);
    // Decoding accepts a map over the cap, so the cap is applied only when the receive path
    // inserts.
    auto decoded = storage::decode_broadcast_sender_key_state(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->skipped_message_keys.size(), 5000u);
    Chain sender;
    // The record is at 5001, so opening it would add a skipped key for 5000 to the restored map.
    auto r = sender.send_at(5001);
    // The restored chain key belongs to sequence 0, not 5000: the message does not open and
    // nothing changes; a matching chain key opens and trims.
    EXPECT_FALSE(decrypt_broadcast_message(*decoded, r, c.key));
    EXPECT_EQ(snapshot(*decoded), bytes);
    Chain reference;
    // Advancing a clean copy 5000 times yields the chain key of sequence 5000, which is put in
    // place of the inconsistent one.
    auto at5000 = reference.sender.clone();
    while (at5000.next_sender_seq < 5000)
        ASSERT_TRUE(advance_sender_key_state(at5000));
    decoded->chain_key = at5000.chain_key.clone();
    ASSERT_TRUE(decrypt_broadcast_message(*decoded, r, c.key));
    // After a successful receive the oversize map is trimmed to the cap, and the entry inserted
    // just now for 5000 is among those kept.
    EXPECT_LE(decoded->skipped_message_keys.size(), kMaxSkippedMessageKeys);
    EXPECT_TRUE(decoded->skipped_message_keys.contains(5000));
}

TEST(BroadcastSchedule, OverflowIsRefusedBeforeAnythingMoves) {
    Chain c;
    // At kMax, one more send would need sequence kMax + 1.
    c.sender.next_sender_seq = kMax;
    const auto before = snapshot(c.sender);
    auto r = encrypt_broadcast_message(c.sender, test::text_bytes("x"), c.seed, 1, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid envelope: broadcast sender sequence overflow");
    EXPECT_EQ(snapshot(c.sender), before);
    // advance_sender_key_state refuses for the same reason and also leaves the state unchanged.
    EXPECT_FALSE(advance_sender_key_state(c.sender));
    EXPECT_EQ(snapshot(c.sender), before);

    // A receiver at kMax - 3 given a (signed) record at kMax.
    Chain d;
    d.sender.next_sender_seq = kMax - 1;
    // The record is produced at kMax - 1, then relabeled as kMax and signed again, so it passes
    // the signature check and reaches the sequence arithmetic.
    auto last = d.send("last");  // kMax - 1
    last.sender_seq = kMax;
    last.signature = test::ed25519_sig(d.seed, encode_message(last, false));
    // A receiver expecting kMax - 3 would have to skip up to kMax - 1 and move past kMax. The
    // refusal uses the overflow text and leaves the snapshot unchanged.
    d.receiver.next_sender_seq = kMax - 3;
    const auto rb = snapshot(d.receiver);
    auto refused = decrypt_broadcast_message(d.receiver, last, d.key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid envelope: broadcast sender sequence overflow");
    EXPECT_EQ(snapshot(d.receiver), rb);
}

TEST(BroadcastSchedule, PartsRoundTripSortsAndKeepsTheLaterDuplicate) {
    std::vector<SkippedKey> skipped;
    // Input order is 9, 5, 5. After the round trip the list is sorted by sequence, and the second
    // key given for 5 replaces the first.
    skipped.push_back({9, velmora_secret::SecretArray<32>(Key32{9})});
    skipped.push_back({5, velmora_secret::SecretArray<32>(Key32{1})});
    skipped.push_back({5, velmora_secret::SecretArray<32>(Key32{2})});
    auto s = BroadcastSenderKeyState::from_parts(kChannel, Key32{3}, "d", 4, Key32{5}, 10, kChain,
                                                 std::move(skipped));
    auto p = s.to_parts();
    ASSERT_EQ(p.skipped.size(), 2u);
    EXPECT_EQ(p.skipped[0].seq, 5u);
    EXPECT_EQ(p.skipped[0].key[0], 2);
    EXPECT_EQ(p.skipped[1].seq, 9u);
}

// ---- messages ----

TEST(BroadcastMessage, PublishedBytesRoundTripAndFlipsNeverPass) {
    Chain c;
    auto r = c.send("hello");
    // Publishing and decoding the record reproduces it field for field and byte for byte.
    const auto bytes = r.to_cbor_data();
    auto decoded = BroadcastMessageRecord::from_cbor_data(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, r);
    EXPECT_EQ(decoded->to_cbor_data(), bytes);
    // The five bytes of "hello" come out as five ciphertext bytes plus 16 more.
    EXPECT_EQ(r.ciphertext.size(), 5u + 16);
    // Without key 11: exactly the signed bytes.
    auto unsigned_copy = r;
    unsigned_copy.signature.reset();
    EXPECT_EQ(unsigned_copy.to_cbor_data(), encode_message(r, false));

    const auto before = snapshot(c.receiver);
    // Each single-bit flip either stops the decoder or yields a record that a fresh clone of the
    // receiver refuses without changing. Afterwards the untouched record still opens on the
    // original receiver.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto flipped = bytes;
        flipped[i] ^= 0x01;
        auto rec = BroadcastMessageRecord::from_cbor_data(flipped);
        if (!rec) continue;
        auto state = c.receiver.clone();
        EXPECT_FALSE(decrypt_broadcast_message(state, *rec, c.key)) << i;
        EXPECT_EQ(snapshot(state), before) << i;
    }
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
}

TEST(BroadcastMessage, ChecksInOrderWithTheirTexts) {
    Chain c;
    auto good = c.send("x");
    // The signature covers encode_message(r, false), which matches the published bytes without the
    // signature field.
    auto resign = [&](BroadcastMessageRecord r) {
        r.signature = test::ed25519_sig(c.seed, encode_message(r, false));
        return r;
    };
    struct Row {
        std::string name;
        BroadcastMessageRecord record;
        std::string message;
    };
    std::vector<Row> rows;
    auto v4 = good;
    v4.version = 4;
    // Both the version and the channel are wrong, and the version error is the one reported.
    v4.channel_id[0] ^= 1;  // the version is looked at first
    rows.push_back(
        {"version", v4, "invalid envelope: unsupported chat v3 broadcast message version 4"});
    auto kind = good;
    kind.kind = 1;
    rows.push_back(
        {"kind", kind, "invalid envelope: unsupported chat v3 broadcast message kind 1"});
    const std::string meta =
        "invalid envelope: broadcast message metadata does not match sender-key state";
    // Each metadata edit is signed again, so the signature passes and the mismatch with the
    // receiver's state is what fails.
    auto gen = resign(good);
    gen.generation = 1;
    rows.push_back({"generation", resign(gen), meta});
    auto device = good;
    device.sender_device_id = "alice-laptop-2";
    rows.push_back({"device", resign(device), meta});
    auto hash = good;
    hash.audience_hash[0] ^= 1;
    rows.push_back({"audience", resign(hash), meta});
    auto unsigned_copy = good;
    unsigned_copy.signature.reset();
    rows.push_back({"unsigned", unsigned_copy, "invalid signature"});
    // The expiry is changed but not signed again, so the stored signature no longer covers the
    // bytes.
    auto expires = good;
    expires.expires_at += 1;
    rows.push_back({"expires", expires, "invalid envelope: signature invalid: "});
    // S + L: the malleable twin of a valid signature.
    auto malleable = good;
    {
        // The loop adds these 32 bytes to the second half of the signature as one number, least
        // significant byte first, carrying into the next byte.
        static const std::array<std::uint8_t, 32> L{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0x10};
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
            unsigned sum = (*malleable.signature)[32 + i] + L[i] + carry;
            (*malleable.signature)[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
    }
    rows.push_back({"S+L", malleable, "invalid envelope: signature invalid: "});
    auto resigned_expiry = expires;
    // With a fresh signature the edited expiry gets past every check before decryption and fails
    // there, so expires_at is also an input to decryption.
    rows.push_back({"re-signed expiry", resign(resigned_expiry), "decryption failed: "});
    const auto bad_key = Key32{2};  // y = 2 has no x
    // Every row runs on a fresh clone, so one row's effects cannot reach the next. Only the prefix
    // of the message is compared, because some errors carry trailing detail.
    for (const auto& row : rows) {
        auto state = c.receiver.clone();
        const auto before = snapshot(state);
        auto r = decrypt_broadcast_message(state, row.record, c.key);
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error().message().substr(0, row.message.size()), row.message) << row.name;
        EXPECT_EQ(snapshot(state), before) << row.name;
    }
    auto state = c.receiver.clone();
    auto r = decrypt_broadcast_message(state, good, bad_key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().substr(0, 48),
              "invalid envelope: bad sender device signing key:");

    // A stale unsigned record is refused as stale, before its signature is looked at.
    ASSERT_TRUE(decrypt_broadcast_message(state, good, c.key));
    EXPECT_EQ(decrypt_broadcast_message(state, unsigned_copy, c.key).error().message(),
              "invalid envelope: broadcast sender_seq 0 was already received or skipped");
}

TEST(BroadcastMessage, ForgedFarRecordStoresNoSkippedKeys) {
    Chain c;
    // A record right at the forward limit would store the largest possible batch of skipped keys
    // if it were accepted.
    auto far = c.send_at(kMaxForwardJump);
    auto forged = far;
    forged.signature = test::ed25519_sig(test::seed32("mallory"), encode_message(far, false));
    auto unsigned_copy = far;
    unsigned_copy.signature.reset();
    // A forged signature and a missing one are both refused before the receiver skips ahead: no
    // skipped keys are stored and the expected sequence stays 0.
    for (const auto* r : {&forged, &unsigned_copy}) {
        EXPECT_FALSE(decrypt_broadcast_message(c.receiver, *r, c.key));
        EXPECT_TRUE(c.receiver.skipped_message_keys.empty());
        EXPECT_EQ(c.receiver.next_sender_seq, 0u);
    }
}

TEST(BroadcastMessage, DecoderErrorTable) {
    Chain c;
    auto good = c.send("x");
    const auto bytes = good.to_cbor_data();
    auto value = cbor::decode(bytes);
    ASSERT_TRUE(value);
    auto with = [&](std::uint64_t key, std::optional<cbor::Value> v) {
        return with_key(*value, key, std::move(v));
    };
    const std::string prefix = "invalid dCBOR encoding: ";
    struct Row {
        Bytes input;
        std::string text;
    };
    // The edited keys are the signature, channel_id, sender_xid and audience_hash. Each row
    // replaces one value with one of the wrong length and expects the matching length message.
    const std::vector<Row> rows{
        {with(11, cbor::Value::bytes(Bytes(65, 1))), "message signature must be 64 bytes, got 65"},
        {with(2, cbor::Value::bytes(Bytes(31, 1))), "channel_id must be 32 bytes, got 31"},
        {with(3, cbor::Value::bytes(Bytes(33, 1))), "sender_xid must be 32 bytes, got 33"},
        {with(7, cbor::Value::bytes(Bytes(0))), "audience_hash must be 32 bytes, got 0"},
        // The first failing key in order wins.
        {with(0, std::nullopt), ""},
    };
    // A row with empty text only checks that the error kind is InvalidEncoding.
    for (const auto& row : rows) {
        auto r = BroadcastMessageRecord::from_cbor_data(row.input);
        ASSERT_FALSE(r) << row.text;
        EXPECT_EQ(r.error().kind(), ChatError::Kind::InvalidEncoding);
        if (!row.text.empty()) {
            EXPECT_EQ(r.error().message(), prefix + row.text);
        }
    }
    // An unknown key is ignored and dropped on re-encoding: same record, new bytes.
    auto extra = with(12, cbor::Value::uint(1));
    auto decoded = BroadcastMessageRecord::from_cbor_data(extra);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, good);
    EXPECT_NE(extra, bytes);
    // Truncation at every offset is refused.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(BroadcastMessageRecord::from_cbor_data(std::span(bytes).first(n))) << n;
}

// ---- distributions ----

TEST(BroadcastDistribution, AudienceAcceptsAndOutsidersCannot) {
    Chain c;
    // A seeded source of randomness makes the wraps and ciphertext the same on every run.
    test::SeededRandom random(3);
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50, random);
    ASSERT_TRUE(record) << record.error().message();
    // The wraps appear in the order phone, then tablet, one per Bob device.
    ASSERT_EQ(record->recipient_wraps.size(), 2u);
    EXPECT_EQ(record->recipient_wraps[0].recipient_device_id, "bob-phone-1");
    EXPECT_EQ(record->recipient_wraps[1].recipient_device_id, "bob-tablet-1");
    // The distribution ciphertext is the encoded sender-key payload plus 28 bytes.
    EXPECT_EQ(record->ciphertext.size(), encode_sender_key_payload(c.sender).size() + 28);
    const auto bytes = record->to_cbor_data();
    auto decoded = SenderKeyDistributionRecord::from_cbor_data(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *record);
    auto unsigned_copy = *record;
    unsigned_copy.signature.reset();
    EXPECT_EQ(unsigned_copy.to_cbor_data(), encode_distribution(*record, false));

    // Each Bob device unwraps the payload with its own agreement secret and rebuilds a state whose
    // snapshot equals the sender's.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& d = c.bob.devices[i];
        auto state = accept_sender_key_distribution(*decoded, c.bob.record.xid, d.device_id,
                                                    d.agreement_secret,
                                                    test::x25519_pub(d.agreement_secret), c.key);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(snapshot(*state), snapshot(c.sender));
    }
    // Known xid and id but another agreement key: no wrap.
    const auto& phone = c.bob.devices[0];
    const auto other = test::seed32("other agreement");
    // The xid and device id match a wrap, but the agreement public key does not, so no wrap is
    // found: lookup includes the agreement key.
    auto r = accept_sender_key_distribution(*decoded, c.bob.record.xid, phone.device_id, other,
                                            test::x25519_pub(other), c.key);
    EXPECT_EQ(r.error().message(), "decryption failed: no sender-key wrap for recipient device");
}

TEST(BroadcastDistribution, RecordChecksAndPrepareErrors) {
    Chain c;
    // No random source is passed here, since these rows only exercise the checks.
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50);
    ASSERT_TRUE(record);
    auto resign = [&](SenderKeyDistributionRecord r) {
        r.signature = test::ed25519_sig(c.seed, encode_distribution(r, false));
        return r;
    };
    struct Row {
        std::string name;
        SenderKeyDistributionRecord record;
        std::string message;
    };
    std::vector<Row> rows;
    // The version, empty and hash rows keep a missing or stale signature, yet they report their
    // own structural error, so those checks run before the signature is verified.
    auto v2 = *record;
    v2.version = 2;
    v2.signature.reset();
    rows.push_back(
        {"version", v2, "invalid envelope: unsupported sender-key distribution version 2"});
    auto empty = *record;
    empty.recipient_wraps.clear();
    rows.push_back(
        {"empty", empty, "invalid envelope: sender-key distribution must include recipient wraps"});
    auto dup = *record;
    dup.recipient_wraps[1].recipient_device_id = "bob-phone-1";
    rows.push_back(
        {"duplicate", dup, "invalid envelope: duplicate broadcast audience device bob-phone-1"});
    auto hash = *record;
    hash.audience_hash[0] ^= 1;
    rows.push_back(
        {"hash", hash,
         "invalid envelope: sender-key distribution audience hash does not match recipient wraps"});
    // Since the audience hash ignores order, swapping the wraps still passes the hash check. The
    // change in signed bytes is what catches it.
    auto reordered = *record;
    std::swap(reordered.recipient_wraps[0], reordered.recipient_wraps[1]);
    rows.push_back({"reordered", reordered, "invalid envelope: signature invalid: "});
    auto unsigned_copy = *record;
    unsigned_copy.signature.reset();
    rows.push_back({"unsigned", unsigned_copy, "invalid signature"});
    auto payload_mismatch = *record;
    payload_mismatch.created_at = 51;
    rows.push_back({"created_at", payload_mismatch, "invalid envelope: signature invalid: "});
    // Signed by the sender but with metadata the sealed payload does not carry.
    auto generation = *record;
    generation.generation = 9;
    // Signed again by the sender, the record passes verification, and the generation is then
    // compared with the one sealed inside the payload.
    rows.push_back({"payload", resign(generation),
                    "invalid envelope: sender-key payload does not match distribution metadata"});
    const auto& phone = c.bob.devices[0];
    for (const auto& row : rows) {
        auto r = accept_sender_key_distribution(row.record, c.bob.record.xid, phone.device_id,
                                                phone.agreement_secret,
                                                test::x25519_pub(phone.agreement_secret), c.key);
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error().message().substr(0, row.message.size()), row.message) << row.name;
    }

    // Every byte of keys 0-8 is covered by the signature.
    const auto bytes = record->to_cbor_data();
    // Flips stop 66 bytes before the end. Any flipped record that still decodes must fail
    // signature verification.
    for (std::size_t i = 0; i + 66 < bytes.size(); ++i) {
        auto flipped = bytes;
        flipped[i] ^= 0x01;
        auto rec = SenderKeyDistributionRecord::from_cbor_data(flipped);
        if (!rec) continue;
        EXPECT_FALSE(verify_distribution_signature(*rec, c.key)) << i;
    }

    // prepare refuses an empty audience, a repeated device, and an audience whose hash differs
    // from the one stored in the state.
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, {}, c.seed, 1).error().message(),
              "invalid envelope: broadcast audience must not be empty");
    auto twice = c.audience;
    twice.push_back(twice[0]);
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, twice, c.seed, 1).error().message(),
              "invalid envelope: duplicate broadcast audience device bob-phone-1");
    auto fewer = c.audience;
    fewer.pop_back();
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, fewer, c.seed, 1).error().message(),
              "invalid envelope: broadcast audience hash does not match sender-key state");
}

TEST(BroadcastDistribution, DecoderErrorTable) {
    Chain c;
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50);
    ASSERT_TRUE(record);
    auto value = cbor::decode(record->to_cbor_data());
    ASSERT_TRUE(value);
    auto with = [&](std::uint64_t key, std::optional<cbor::Value> v) {
        return with_key(*value, key, std::move(v));
    };
    // Only the second wrap in key 7 is edited, so the first one still decodes and the error points
    // at the field that was changed.
    auto wrap_with = [&](std::uint64_t key, cbor::Value v) {
        auto map = std::get<cbor::Map>(value->data);
        for (auto& e : map) {
            if (e.key == cbor::Value::uint(7)) {
                auto& wraps = std::get<cbor::Array>(e.value.data);
                auto& w = std::get<cbor::Map>(wraps[1].data);
                std::erase_if(w, [&](const auto& x) { return x.key == cbor::Value::uint(key); });
                w.push_back(cbor::entry(key, std::move(v)));
            }
        }
        return cbor::encode(cbor::Value::map(std::move(map)));
    };
    const std::string chunk =
        "invalid dCBOR encoding: sender-key distribution chunk must be decoded as a chunk";
    struct Row {
        Bytes input;
        std::string text;
    };
    auto missing7 = cbor::decode(with(7, std::nullopt));
    // Adding key 10 or key 11 gives the chunk text instead of a generic message about an unknown
    // key.
    const std::vector<Row> rows{
        {with(10, cbor::Value::uint(0)), chunk},
        {with(11, cbor::Value::uint(0)), chunk},
        {with(9, cbor::Value::bytes(Bytes(63, 1))),
         "invalid dCBOR encoding: distribution signature must be 64 bytes, got 63"},
        {with(1, cbor::Value::bytes(Bytes(31, 1))),
         "invalid dCBOR encoding: channel_id must be 32 bytes, got 31"},
        {with(5, cbor::Value::bytes(Bytes(1, 1))),
         "invalid dCBOR encoding: audience_hash must be 32 bytes, got 1"},
        {wrap_with(0, cbor::Value::bytes(Bytes(3, 1))),
         "invalid dCBOR encoding: recipient_xid must be 32 bytes, got 3"},
        {wrap_with(2, cbor::Value::bytes(Bytes(3, 1))),
         "invalid dCBOR encoding: recipient agreement public key must be 32 bytes, got 3"},
        {wrap_with(3, cbor::Value::bytes(Bytes(3, 1))),
         "invalid dCBOR encoding: ephemeral public key must be 32 bytes, got 3"},
    };
    for (const auto& row : rows) {
        auto r = SenderKeyDistributionRecord::from_cbor_data(row.input);
        ASSERT_FALSE(r) << row.text;
        EXPECT_EQ(r.error().message(), row.text);
    }
    // Missing key 7 is reported even though key 0 is also missing.
    auto both = cbor::decode(with(7, std::nullopt));
    auto map = std::get<cbor::Map>(both->data);
    std::erase_if(map, [](const auto& e) { return e.key == cbor::Value::uint(0); });
    auto r = SenderKeyDistributionRecord::from_cbor_data(cbor::encode(cbor::Value::map(map)));
    ASSERT_FALSE(r);
    auto only7 = SenderKeyDistributionRecord::from_cbor_data(with(7, std::nullopt));
    EXPECT_EQ(r.error(), only7.error());
    // A wrapped key may be any length; a decoded record with a short one still decodes.
    EXPECT_TRUE(
        SenderKeyDistributionRecord::from_cbor_data(wrap_with(4, cbor::Value::bytes(Bytes(1, 1)))));

    const auto bytes = record->to_cbor_data();
    // Every seventh prefix length is tried, and each truncated input must be refused.
    for (std::size_t n = 0; n < bytes.size(); n += 7)
        EXPECT_FALSE(SenderKeyDistributionRecord::from_cbor_data(std::span(bytes).first(n)));
}

TEST(BroadcastDistribution, PayloadDecoderErrors) {
    Chain c;
    auto payload = encode_sender_key_payload(c.sender);
    // The payload decodes to a state whose snapshot matches the sender's.
    auto decoded = decode_sender_key_payload(payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(snapshot(*decoded), snapshot(c.sender));
    auto value = cbor::decode(payload);
    auto map = std::get<cbor::Map>(value->data);
    // The last entry of the payload map is the one the decoder reports as chain_key. Sixteen bytes
    // trigger its length check.
    map.back().value = cbor::Value::bytes(Bytes(16, 0));
    EXPECT_EQ(decode_sender_key_payload(cbor::encode(cbor::Value::map(map))).error().message(),
              "invalid dCBOR encoding: chain_key must be 32 bytes, got 16");
}

// ---- stored form ----

TEST(BroadcastStorage, RoundTripIdenticalAndErrorTable) {
    Chain c;
    auto r = c.send_at(5);
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
    // Both states are checked, the sender and the receiver, whose map holds keys 0 to 4 after
    // opening sequence 5.
    for (const auto* s : {&c.sender, &c.receiver}) {
        const auto bytes = snapshot(*s);
        auto decoded = storage::decode_broadcast_sender_key_state(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(snapshot(*decoded), bytes);
        // The commitment is exactly the SHA-256 of the stored bytes.
        EXPECT_EQ(storage::broadcast_sender_key_state_commitment(bytes), primitives::sha256(bytes));
        // A flip either fails or gives another state; the one exception is key 8 of an empty
        // skipped list turned into an unknown key 9, which reads as "no skipped keys".
        int same = 0;
        // Counts the flips that decode back to the very same bytes. An empty skipped list allows
        // exactly one such flip; a non-empty one allows none.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            auto flipped = bytes;
            flipped[i] ^= 0x01;
            auto d = storage::decode_broadcast_sender_key_state(flipped);
            if (d && snapshot(*d) == bytes) ++same;
        }
        EXPECT_EQ(same, s->skipped_message_keys.empty() ? 1 : 0);
    }
    // The commitment moves with every send and receive.
    auto before = storage::broadcast_sender_key_state_commitment(snapshot(c.sender));
    // A send advances the sequence and the chain key, so the stored bytes and their commitment
    // change.
    c.send("more");
    EXPECT_NE(storage::broadcast_sender_key_state_commitment(snapshot(c.sender)), before);

    auto value = cbor::decode(snapshot(c.receiver));
    auto edit = [&](std::uint64_t key, std::optional<cbor::Value> v) {
        return with_key(*value, key, std::move(v));
    };
    auto skipped_entry = [](std::uint64_t seq, Bytes key) {
        return cbor::Value::map({cbor::entry(0, cbor::Value::uint(seq)),
                                 cbor::entry(1, cbor::Value::bytes(std::move(key)))});
    };
    struct Row {
        Bytes input;
        std::string text;
    };
    const std::string p = "invalid dCBOR encoding: ";
    // The edits cover an unsupported version, a channel id and a chain key of the wrong length,
    // and a skipped entry whose key is 31 bytes. The first skipped entry is valid, so every
    // element is checked.
    const std::vector<Row> rows{
        {edit(0, cbor::Value::uint(2)),
         p + "unsupported chat v3 broadcast sender-key state version 2"},
        {edit(1, cbor::Value::bytes(Bytes(31, 0))), p + "channel_id must be 32 bytes, got 31"},
        {edit(7, cbor::Value::bytes(Bytes(33, 0))), p + "chain_key must be 32 bytes, got 33"},
        {edit(8,
              cbor::Value::array({skipped_entry(1, Bytes(32, 1)), skipped_entry(2, Bytes(31, 1))})),
         p + "broadcast_skipped.message_key must be 32 bytes, got 31"},
    };
    for (const auto& row : rows) {
        auto d = storage::decode_broadcast_sender_key_state(row.input);
        ASSERT_FALSE(d) << row.text;
        EXPECT_EQ(d.error().message(), row.text);
    }
    // Version 2 is reported even with every other key missing.
    const std::array<std::uint8_t, 3> only_version{0xa1, 0x00, 0x02};
    EXPECT_EQ(storage::decode_broadcast_sender_key_state(only_version).error().message(),
              p + "unsupported chat v3 broadcast sender-key state version 2");

    // No key 8 and an empty array both mean nothing skipped; re-encoding writes the array.
    for (auto bytes : {edit(8, std::nullopt), edit(8, cbor::Value::array({}))}) {
        auto d = storage::decode_broadcast_sender_key_state(bytes);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->skipped_message_keys.empty());
        EXPECT_EQ(snapshot(*d), edit(8, cbor::Value::array({})));
    }
    // A repeated sequence number: the later element wins.
    auto dup = storage::decode_broadcast_sender_key_state(edit(
        8, cbor::Value::array({skipped_entry(5, Bytes(32, 1)), skipped_entry(5, Bytes(32, 2))})));
    ASSERT_TRUE(dup);
    ASSERT_EQ(dup->skipped_message_keys.size(), 1u);
    EXPECT_EQ(dup->skipped_message_keys.at(5)[0], 2);
}

}  // namespace
}  // namespace velmora_crypto
