// Sender-key broadcasts: distribution records to the audience, their checks and decoders.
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

// A distribution prepared for Bob's two devices survives its encoding unchanged. It opens on each
// listed device to the sender's exact chain state, and it gives no wrap to an agreement key that
// was not in the audience.
TEST(BroadcastDistribution, AudienceAcceptsAndOutsidersCannot) {
    Chain c;
    test::SeededRandom random(3);
    // A fixed seed makes the random draws, and so the wraps, the same on every run.
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50, random);
    ASSERT_TRUE(record) << record.error().message();
    // One wrap per audience device, in phone-then-tablet order.
    ASSERT_EQ(record->recipient_wraps.size(), 2u);
    EXPECT_EQ(record->recipient_wraps[0].recipient_device_id, "bob-phone-1");
    EXPECT_EQ(record->recipient_wraps[1].recipient_device_id, "bob-tablet-1");
    // The ciphertext is the encoded sender-key payload plus exactly 28 bytes.
    EXPECT_EQ(record->ciphertext.size(), encode_sender_key_payload(c.sender).size() + 28);
    const auto bytes = record->to_cbor_data();
    auto decoded = SenderKeyDistributionRecord::from_cbor_data(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *record);
    auto unsigned_copy = *record;
    unsigned_copy.signature.reset();
    // With the signature removed, the record encodes exactly like encode_distribution(..., false),
    // which gives the bytes the signature covers.
    EXPECT_EQ(unsigned_copy.to_cbor_data(), encode_distribution(*record, false));

    for (std::size_t i = 0; i < 2; ++i) {
        const auto& d = c.bob.devices[i];
        auto state = accept_sender_key_distribution(*decoded, c.bob.record.xid, d.device_id,
                                                    d.agreement_secret,
                                                    test::x25519_pub(d.agreement_secret), c.key);
        ASSERT_TRUE(state) << state.error().message();
        // Both devices recover a state whose snapshot equals the sender's.
        EXPECT_EQ(snapshot(*state), snapshot(c.sender));
    }
    // Known xid and id but another agreement key: no wrap.
    const auto& phone = c.bob.devices[0];
    const auto other = test::seed32("other agreement");
    // The xid and device id are valid, and only the agreement key pair is replaced.
    auto r = accept_sender_key_distribution(*decoded, c.bob.record.xid, phone.device_id, other,
                                            test::x25519_pub(other), c.key);
    // The error names a missing wrap rather than a failed open, so the agreement key is part of
    // how a wrap is chosen.
    EXPECT_EQ(r.error().message(), "decryption failed: no sender-key wrap for recipient device");
}

// Each row alters one part of a valid record and expects the first check it trips. The expected
// message is matched as a prefix.
TEST(BroadcastDistribution, RecordChecksAndPrepareErrors) {
    Chain c;
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50);
    ASSERT_TRUE(record);
    // Re-signs over the unsigned encoding, so the altered record passes the signature and fails a
    // later check.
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
    auto v2 = *record;
    v2.version = 2;
    // The signature is also removed, yet the version error is still reported, so the version is
    // checked before the signature's presence.
    v2.signature.reset();
    rows.push_back(
        {"version", v2, "invalid envelope: unsupported sender-key distribution version 2"});
    auto empty = *record;
    empty.recipient_wraps.clear();
    // The empty, duplicate and hash rows keep the original signature, yet their structural errors
    // win, so these checks run before the signature.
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
    auto reordered = *record;
    std::swap(reordered.recipient_wraps[0], reordered.recipient_wraps[1]);
    // Swapped wraps still pass the audience hash check, so only the signature detects the new
    // order.
    rows.push_back({"reordered", reordered, "invalid envelope: signature invalid: "});
    auto unsigned_copy = *record;
    unsigned_copy.signature.reset();
    // A record with no signature at all gives its own error, without the envelope prefix.
    rows.push_back({"unsigned", unsigned_copy, "invalid signature"});
    auto payload_mismatch = *record;
    payload_mismatch.created_at = 51;
    // created_at is covered by the signature, so changing it alone breaks verification.
    rows.push_back({"created_at", payload_mismatch, "invalid envelope: signature invalid: "});
    // Signed by the sender but with metadata the sealed payload does not carry.
    auto generation = *record;
    generation.generation = 9;
    // Generation 9 carries a valid signature but disagrees with the sealed payload. The receiver
    // finds this only by comparing the decrypted payload with the record.
    rows.push_back({"payload", resign(generation),
                    "invalid envelope: sender-key payload does not match distribution metadata"});
    const auto& phone = c.bob.devices[0];
    for (const auto& row : rows) {
        auto r = accept_sender_key_distribution(row.record, c.bob.record.xid, phone.device_id,
                                                phone.agreement_secret,
                                                test::x25519_pub(phone.agreement_secret), c.key);
        ASSERT_FALSE(r) << row.name;
        // Prefix match, because signature failures end with a verifier description that the test
        // does not pin.
        EXPECT_EQ(r.error().message().substr(0, row.message.size()), row.message) << row.name;
    }

    // Every byte of keys 0-8 is covered by the signature.
    const auto bytes = record->to_cbor_data();
    // The last 66 bytes are never flipped. A flip that makes the bytes undecodable is skipped, and
    // any flip that still decodes must fail verification.
    for (std::size_t i = 0; i + 66 < bytes.size(); ++i) {
        auto flipped = bytes;
        flipped[i] ^= 0x01;
        auto rec = SenderKeyDistributionRecord::from_cbor_data(flipped);
        if (!rec) continue;
        EXPECT_FALSE(verify_distribution_signature(*rec, c.key)) << i;
    }

    // Preparing refuses an empty audience, a duplicated device, and an audience whose hash differs
    // from the one the sender state holds.
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, {}, c.seed, 1).error().message(),
              "invalid envelope: broadcast audience must not be empty");
    auto twice = c.audience;
    twice.push_back(twice[0]);
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, twice, c.seed, 1).error().message(),
              "invalid envelope: duplicate broadcast audience device bob-phone-1");
    auto fewer = c.audience;
    fewer.pop_back();
    // Dropping one device leaves a valid audience whose hash no longer matches the state.
    EXPECT_EQ(prepare_sender_key_distribution(c.sender, fewer, c.seed, 1).error().message(),
              "invalid envelope: broadcast audience hash does not match sender-key state");
}

// Decoder faults come back as encoding errors that name the field and the wrong length. The last
// loop also checks that truncated inputs never decode.
TEST(BroadcastDistribution, DecoderErrorTable) {
    Chain c;
    auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 50);
    ASSERT_TRUE(record);
    auto value = cbor::decode(record->to_cbor_data());
    ASSERT_TRUE(value);
    // Sets one top-level key or, given nullopt, removes it, then re-encodes the record.
    auto with = [&](std::uint64_t key, std::optional<cbor::Value> v) {
        return with_key(*value, key, std::move(v));
    };
    // Copies the decoded map, replaces one key in the wrap at index 1 of the key-7 array, and
    // re-encodes the whole record.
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
    // Keys 10 and 11 draw the chunk message. The other rows are one-field length faults, each
    // reported under that field's own label.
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
    // Removes key 0 as well. The error must still equal the one for key 7 alone, so key 7 is read
    // first.
    std::erase_if(map, [](const auto& e) { return e.key == cbor::Value::uint(0); });
    auto r = SenderKeyDistributionRecord::from_cbor_data(cbor::encode(cbor::Value::map(map)));
    ASSERT_FALSE(r);
    auto only7 = SenderKeyDistributionRecord::from_cbor_data(with(7, std::nullopt));
    EXPECT_EQ(r.error(), only7.error());
    // A wrapped key may be any length; a decoded record with a short one still decodes.
    EXPECT_TRUE(
        SenderKeyDistributionRecord::from_cbor_data(wrap_with(4, cbor::Value::bytes(Bytes(1, 1)))));

    // Also used below to build truncated inputs.
    const auto bytes = record->to_cbor_data();
    // Every truncation at a multiple of 7 bytes, starting with the empty input, must fail to
    // decode.
    for (std::size_t n = 0; n < bytes.size(); n += 7)
        EXPECT_FALSE(SenderKeyDistributionRecord::from_cbor_data(std::span(bytes).first(n)));
}

// The payload codec round-trips the sender state. A 16-byte value in the last map entry is refused
// as a short chain_key.
TEST(BroadcastDistribution, PayloadDecoderErrors) {
    Chain c;
    auto payload = encode_sender_key_payload(c.sender);
    auto decoded = decode_sender_key_payload(payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(snapshot(*decoded), snapshot(c.sender));
    auto value = cbor::decode(payload);
    auto map = std::get<cbor::Map>(value->data);
    // The last entry of the payload map is the one reported as chain_key.
    map.back().value = cbor::Value::bytes(Bytes(16, 0));
    EXPECT_EQ(decode_sender_key_payload(cbor::encode(cbor::Value::map(map))).error().message(),
              "invalid dCBOR encoding: chain_key must be 32 bytes, got 16");
}

}  // namespace
}  // namespace velmora_crypto
