// Sender-key broadcasts: message records, their checks and their decoder.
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

// Encodes a freshly sent record, decodes it and checks that both the record and its bytes come
// back unchanged. It then flips the lowest bit of every byte in turn. A flip that the decoder
// rejects is skipped. A flip that still decodes must fail decryption on a cloned receiver and
// leave that clone equal to its snapshot.
TEST(BroadcastMessage, PublishedBytesRoundTripAndFlipsNeverPass) {
    Chain c;
    auto r = c.send("hello");
    const auto bytes = r.to_cbor_data();
    auto decoded = BroadcastMessageRecord::from_cbor_data(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, r);
    EXPECT_EQ(decoded->to_cbor_data(), bytes);
    // The ciphertext is the plaintext length plus 16 bytes: "hello" gives 5 + 16 = 21.
    EXPECT_EQ(r.ciphertext.size(), 5u + 16);
    // Without key 11: exactly the signed bytes.
    auto unsigned_copy = r;
    unsigned_copy.signature.reset();
    EXPECT_EQ(unsigned_copy.to_cbor_data(), encode_message(r, false));

    const auto before = snapshot(c.receiver);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto flipped = bytes;
        flipped[i] ^= 0x01;
        auto rec = BroadcastMessageRecord::from_cbor_data(flipped);
        if (!rec) continue;
        // Each attempt works on its own clone, so a refusal that moved state would show in the
        // snapshot comparison and would not carry over to the next offset.
        auto state = c.receiver.clone();
        EXPECT_FALSE(decrypt_broadcast_message(state, *rec, c.key)) << i;
        EXPECT_EQ(snapshot(state), before) << i;
    }
    // The untouched receiver still opens the original record, which shows the record was valid all
    // along.
    ASSERT_TRUE(decrypt_broadcast_message(c.receiver, r, c.key));
}

TEST(BroadcastMessage, ChecksInOrderWithTheirTexts) {
    Chain c;
    auto good = c.send("x");
    // Signs the unsigned encoding with the sender's seed, so a changed field reaches the metadata
    // checks instead of being stopped at the signature.
    auto resign = [&](BroadcastMessageRecord r) {
        r.signature = test::ed25519_sig(c.seed, encode_message(r, false));
        return r;
    };
    struct Row {
        std::string name;
        BroadcastMessageRecord record;
        std::string message;
    };
    // Each row holds a record that breaks one rule and the error text expected for it; the records
    // show which check runs before which.
    std::vector<Row> rows;
    auto v4 = good;
    v4.version = 4;
    v4.channel_id[0] ^= 1;  // the version is looked at first
    rows.push_back(
        {"version", v4, "invalid envelope: unsupported chat v3 broadcast message version 4"});
    auto kind = good;
    kind.kind = 1;
    rows.push_back(
        {"kind", kind, "invalid envelope: unsupported chat v3 broadcast message kind 1"});
    const std::string meta =
        "invalid envelope: broadcast message metadata does not match sender-key state";
    auto gen = resign(good);
    gen.generation = 1;
    // The record is re-signed after the change, so only the generation's mismatch with the
    // receiver's state can refuse it.
    rows.push_back({"generation", resign(gen), meta});
    auto device = good;
    device.sender_device_id = "alice-laptop-2";
    rows.push_back({"device", resign(device), meta});
    auto hash = good;
    hash.audience_hash[0] ^= 1;
    rows.push_back({"audience", resign(hash), meta});
    auto unsigned_copy = good;
    unsigned_copy.signature.reset();
    // With no signature the refusal text is the bare "invalid signature", unlike the rows below
    // whose texts continue past a colon.
    rows.push_back({"unsigned", unsigned_copy, "invalid signature"});
    auto expires = good;
    expires.expires_at += 1;
    // expires_at changes without re-signing, so the signature over the unsigned encoding no longer
    // matches.
    rows.push_back({"expires", expires, "invalid envelope: signature invalid: "});
    // S + L: the malleable twin of a valid signature.
    auto malleable = good;
    {
        static const std::array<std::uint8_t, 32> L{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0,    0,    0x10};
        unsigned carry = 0;
        // Adds L into the second 32 bytes of the signature, byte 0 first, carrying each overflow
        // into the next byte; a carry out of byte 31 is dropped.
        for (int i = 0; i < 32; ++i) {
            unsigned sum = (*malleable.signature)[32 + i] + L[i] + carry;
            (*malleable.signature)[32 + i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
        }
    }
    rows.push_back({"S+L", malleable, "invalid envelope: signature invalid: "});
    auto resigned_expiry = expires;
    // Once re-signed, this record passes the signature check yet still fails decryption, so
    // expires_at is bound into decryption as well as into the signature.
    rows.push_back({"re-signed expiry", resign(resigned_expiry), "decryption failed: "});
    const auto bad_key = Key32{2};  // y = 2 has no x
    for (const auto& row : rows) {
        auto state = c.receiver.clone();
        const auto before = snapshot(state);
        // Every row runs on a fresh clone, so rows cannot affect each other and the snapshot check
        // shows that each refusal changed nothing.
        auto r = decrypt_broadcast_message(state, row.record, c.key);
        ASSERT_FALSE(r) << row.name;
        // Compared as a prefix of the expected text's length, because signature and decryption
        // errors carry extra detail after the colon.
        EXPECT_EQ(r.error().message().substr(0, row.message.size()), row.message) << row.name;
        EXPECT_EQ(snapshot(state), before) << row.name;
    }
    auto state = c.receiver.clone();
    // A well-formed record checked against an unusable sender signing key gets the bad-key text,
    // not a signature or decryption error.
    auto r = decrypt_broadcast_message(state, good, bad_key);
    ASSERT_FALSE(r);
    // 48 is the length of the expected text: 18 for "invalid envelope: " plus 30 for the rest.
    EXPECT_EQ(r.error().message().substr(0, 48),
              "invalid envelope: bad sender device signing key:");

    // A stale unsigned record is refused as stale, before its signature is looked at.
    ASSERT_TRUE(decrypt_broadcast_message(state, good, c.key));
    // The unsigned copy on its own fails as "invalid signature" in the rows above; once sequence 0
    // has been received, the same record fails as stale instead.
    EXPECT_EQ(decrypt_broadcast_message(state, unsigned_copy, c.key).error().message(),
              "invalid envelope: broadcast sender_seq 0 was already received or skipped");
}

// A record at the furthest allowed sequence, signed with another seed or not signed at all, must
// be refused before the receiver stores skipped keys for the gap.
TEST(BroadcastMessage, ForgedFarRecordStoresNoSkippedKeys) {
    Chain c;
    auto far = c.send_at(kMaxForwardJump);
    auto forged = far;
    forged.signature = test::ed25519_sig(test::seed32("mallory"), encode_message(far, false));
    auto unsigned_copy = far;
    unsigned_copy.signature.reset();
    for (const auto* r : {&forged, &unsigned_copy}) {
        // Both records run on the same receiver without cloning, so the second pass also shows
        // that the first refusal left nothing behind.
        EXPECT_FALSE(decrypt_broadcast_message(c.receiver, *r, c.key));
        EXPECT_TRUE(c.receiver.skipped_message_keys.empty());
        EXPECT_EQ(c.receiver.next_sender_seq, 0u);
    }
}

// Decodes a good record to a map, sets one key to a new value (or, for key 0, passes no value),
// re-encodes it and checks the decoder's error. As the expected texts show, keys 11, 2, 3 and 7
// carry the signature, channel_id, sender_xid and audience_hash.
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
    const std::vector<Row> rows{
        {with(11, cbor::Value::bytes(Bytes(65, 1))), "message signature must be 64 bytes, got 65"},
        {with(2, cbor::Value::bytes(Bytes(31, 1))), "channel_id must be 32 bytes, got 31"},
        {with(3, cbor::Value::bytes(Bytes(33, 1))), "sender_xid must be 32 bytes, got 33"},
        {with(7, cbor::Value::bytes(Bytes(0))), "audience_hash must be 32 bytes, got 0"},
        // The first failing key in order wins.
        {with(0, std::nullopt), ""},
    };
    for (const auto& row : rows) {
        auto r = BroadcastMessageRecord::from_cbor_data(row.input);
        ASSERT_FALSE(r) << row.text;
        EXPECT_EQ(r.error().kind(), ChatError::Kind::InvalidEncoding);
        // A row with empty text checks only that the error kind is InvalidEncoding.
        if (!row.text.empty()) {
            EXPECT_EQ(r.error().message(), prefix + row.text);
        }
    }
    // An unknown key is ignored and dropped on re-encoding: same record, new bytes.
    auto extra = with(12, cbor::Value::uint(1));
    auto decoded = BroadcastMessageRecord::from_cbor_data(extra);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, good);
    // The decoded record equals the good one while the input bytes differ, so the extra key was
    // dropped rather than kept.
    EXPECT_NE(extra, bytes);
    // Truncation at every offset is refused.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(BroadcastMessageRecord::from_cbor_data(std::span(bytes).first(n))) << n;
}

}  // namespace
}  // namespace velmora_crypto
