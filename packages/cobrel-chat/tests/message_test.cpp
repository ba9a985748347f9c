// Direct-message records over a pair of mirrored sessions, and the state they leave behind.
#include "velmora_crypto/v3/message.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "v3_support.hpp"
#include "velmora_crypto/v3/storage.hpp"
#include "velmora_dcbor/dcbor.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::message;
using test::Bytes;
using test::text_bytes;
using v3::session::DmSessionState;
// This is the largest 64-bit counter. The overflow cases below set sequences and generation to it,
// so the next increment would wrap.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Hands out clones of the shared mirrored sessions, so each test mutates its own copies and byte
// snapshots compare against an untouched start.
struct Pair : test::SessionPair {
    DmSessionState sender() const { return initiator().clone(); }
    DmSessionState receiver() const { return recipient().clone(); }
};

// Gives the canonical byte encoding of a session. Comparing it shows that failed operations leave
// the whole state unchanged, not just the counters.
Bytes stored(const DmSessionState& s) {
    return v3::storage::encode_dm_session_state(s);
}

// For an all-zero key and zero counters, the nonce must equal the leading bytes of SHA-256 over a
// fixed 52-byte buffer (first byte 0x20, then zeros). Changing either counter must then change the
// nonce.
TEST(DmMessage, NonceOfTheZeroInputs) {
    Bytes input{0x20, 0, 0, 0};
    input.resize(52, 0);
    std::array<std::uint8_t, 32> digest;
    crypto_hash_sha256(digest.data(), input.data(), input.size());
    const auto nonce = derive_v3_message_nonce(test::Key32{}, 0, 0);
    // Only nonce.size() bytes are compared, so the nonce is a prefix of the digest.
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), digest.begin()));
    EXPECT_NE(derive_v3_message_nonce(test::Key32{}, 1, 0), nonce);
    EXPECT_NE(derive_v3_message_nonce(test::Key32{}, 0, 1), nonce);
}

TEST(DmMessage, RoundTripAndLayout) {
    Pair p;
    auto s = p.sender();
    auto r = p.receiver();
    // Sends empty, short and 1024-byte texts, one message each, so every counter ends at 3.
    for (const std::string& text : std::vector<std::string>{"", "hello", std::string(1024, 'x')}) {
        auto record = encrypt_dm_message(s, text_bytes(text), p.alice_seed, 10, 20);
        ASSERT_TRUE(record);
        // The ciphertext carries a 16-byte tag: an empty text gives 16 bytes and 1024 bytes of
        // text give 1040.
        EXPECT_EQ(record->ciphertext.size(), text.size() + 16);
        const Bytes published = encode_dm_message_record(*record, true);
        // A CBOR map header 0xa0 + n holds n entries. The published record has 13, the unsigned
        // form used for signing has 12 (no signature), and the associated data has 11.
        EXPECT_EQ(published[0], 0xad);
        EXPECT_EQ(encode_dm_message_record(*record, false)[0], 0xac);
        EXPECT_EQ(dm_message_associated_data(*record)[0], 0xab);
        auto decoded = DmMessageRecord::from_cbor_data(published);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, *record);
        // Verification against Alice's key comes first, and decryption is only called on a record
        // that passed it.
        ASSERT_TRUE(verify_dm_message_for_session(r, *decoded, p.alice_key));
        auto plain = decrypt_verified_dm_message(r, *decoded);
        ASSERT_TRUE(plain) << plain.error().message();
        EXPECT_EQ(*plain, text_bytes(text));
    }
    // Each send bumps the send sequence and the generation once. Each receive bumps the receive
    // sequence in both the session and its ratchet, and the generation as well.
    EXPECT_EQ(s.next_send_seq, 3u);
    EXPECT_EQ(s.state_generation, 3u);
    EXPECT_EQ(r.next_receive_seq, 3u);
    EXPECT_EQ(r.ratchet.receive_seq, 3u);
    EXPECT_EQ(r.state_generation, 3u);
}

TEST(DmMessage, DecodeErrorsAndUnknownKeys) {
    namespace cbor = velmora_dcbor;
    Pair p;
    auto s = p.sender();
    auto record = encrypt_dm_message(s, text_bytes("x"), p.alice_seed, 10, 20);
    const Bytes published = encode_dm_message_record(*record, true);
    // Rewrites one map key's value in the published encoding, or appends the key if it is absent,
    // then re-encodes the map.
    auto with = [&](std::uint64_t key, cbor::Value v) {
        auto m = std::get<cbor::Map>(cbor::decode(published)->data);
        bool found = false;
        for (auto& e : m)
            if (e.key == cbor::Value::uint(key)) {
                e.value = v;
                found = true;
            }
        if (!found) m.push_back(cbor::entry(key, std::move(v)));
        return cbor::encode(cbor::Value::map(std::move(m)));
    };
    // Keys 12, 3, 2 and 5 are fixed-size byte fields whose length errors name the field. Keys 4
    // and 9 get the wrong CBOR type, and key 6 gets text that is not valid UTF-8.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {with(12, cbor::Value::bytes(Bytes(63))), "signature must be 64 bytes, got 63"},
        {with(3, cbor::Value::bytes(Bytes(33))), "sender_xid must be 32 bytes, got 33"},
        {with(2, cbor::Value::bytes(Bytes(31))), "room_id must be 32 bytes, got 31"},
        {with(5, cbor::Value::bytes(Bytes(31))), "recipient_xid must be 32 bytes, got 31"},
        {with(4, cbor::Value::bytes(Bytes(3))), "the decoded CBOR value was not the expected type"},
        {with(9, cbor::Value::text("x")), "the decoded CBOR value was not the expected type"},
        {with(6, cbor::Value::text("\xc0\xae")), "a CBOR text string is not valid UTF-8"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        auto r = DmMessageRecord::from_cbor_data(bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid dCBOR encoding: " + message);
    }
    // Version 2 decodes (the check is verification's), and an extra key 13 is dropped.
    auto v2 = DmMessageRecord::from_cbor_data(with(0, cbor::Value::uint(2)));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->version, 2u);
    auto extra = DmMessageRecord::from_cbor_data(with(13, cbor::Value::uint(1)));
    ASSERT_TRUE(extra);
    // Re-encoding drops the unknown key 13 and yields the original published bytes exactly.
    EXPECT_EQ(encode_dm_message_record(*extra, true), published);
}

// Flips one bit in each byte of the published record. A variant that decodes and verifies must
// still fail to decrypt, and no attempt may change the receiver.
TEST(DmMessage, EveryFlippedByteIsRefusedAndTheSessionUntouched) {
    Pair p;
    auto s = p.sender();
    auto r = p.receiver();
    auto record = encrypt_dm_message(s, text_bytes("flip me"), p.alice_seed, 10, 20);
    const Bytes published = encode_dm_message_record(*record, true);
    const Bytes before = stored(r);
    for (std::size_t i = 0; i < published.size(); ++i) {
        Bytes b = published;
        b[i] ^= 0x01;
        auto decoded = DmMessageRecord::from_cbor_data(b);
        // Most flips fail decoding or verification; only those that pass both reach decryption.
        if (decoded && verify_dm_message_for_session(r, *decoded, p.alice_key)) {
            ASSERT_FALSE(decrypt_verified_dm_message(r, *decoded)) << "byte " << i;
        }
    }
    // Comparing encodings covers keys, counters and generation at once.
    EXPECT_EQ(stored(r), before);
    auto ok = DmMessageRecord::from_cbor_data(published);
    // The untouched record still opens, showing the failed attempts did not advance the receive
    // position.
    ASSERT_TRUE(verify_dm_message_for_session(r, *ok, p.alice_key));
    EXPECT_TRUE(decrypt_verified_dm_message(r, *ok));
}

TEST(DmMessage, VerificationRunsItsChecksInOrder) {
    Pair p;
    auto s = p.sender();
    const auto r = p.receiver();
    const auto good = *encrypt_dm_message(s, text_bytes("x"), p.alice_seed, 10, 20);
    const auto other_seed = test::seed32("mallory");
    // Re-signs with Alice's key after a field change, so the signature stays valid and only the
    // field check can fail.
    auto resign = [&](DmMessageRecord m) {
        m.signature = test::ed25519_sig(p.alice_seed, encode_dm_message_record(m, false));
        return m;
    };
    struct Case {
        std::string name;
        std::function<DmMessageRecord(DmMessageRecord)> change;
        std::string message;
    };
    // Each case breaks one field, and the expected message shows which check runs first. The cases
    // follow the order in which verification reports them.
    const std::vector<Case> cases = {
        {"version 2 before anything else",
         [&](auto m) {
             // Version, kind and room are all wrong and left unsigned, yet only the version is
             // reported. So version is checked before kind, room and signature.
             m.version = 2;
             m.kind = 1;
             m.room_id[0] ^= 1;
             return m;
         },
         "invalid envelope: unsupported chat v3 message version 2"},
        {"kind 1",
         [&](auto m) {
             m.kind = 1;
             return resign(m);
         },
         "invalid envelope: unsupported chat v3 message kind 1"},
        {"room",
         [&](auto m) {
             m.room_id[0] ^= 1;
             return resign(m);
         },
         "invalid envelope: message room_id does not match session"},
        {"sender xid",
         [&](auto m) {
             m.sender_xid[0] ^= 1;
             return resign(m);
         },
         "invalid envelope: message sender_xid does not match session remote"},
        {"sender device",
         [&](auto m) {
             m.sender_device_id = "x";
             return resign(m);
         },
         "invalid envelope: message sender_device_id does not match session remote"},
        {"recipient xid",
         [&](auto m) {
             m.recipient_xid[0] ^= 1;
             return resign(m);
         },
         "invalid envelope: message recipient_xid does not match session local"},
        {"recipient device",
         [&](auto m) {
             m.recipient_device_id = "x";
             return resign(m);
         },
         "invalid envelope: message recipient_device_id does not match session local"},
        {"epoch",
         [&](auto m) {
             m.epoch_id = 1;
             return resign(m);
         },
         "invalid envelope: message epoch_id does not match session"},
        {"skipped ahead, unsigned",
         [&](auto m) {
             // The sequence check runs before a signature is required: with both broken, the
             // sequence error wins.
             m.sender_seq = 1;
             m.signature.reset();
             return m;
         },
         "invalid envelope: message sender_seq 1 does not match expected 0"},
        {"no signature",
         [&](auto m) {
             // A missing signature gives a bare "invalid signature" message with no envelope
             // prefix.
             m.signature.reset();
             return m;
         },
         "invalid signature"},
        {"signed by another key",
         [&](auto m) {
             m.signature = test::ed25519_sig(other_seed, encode_dm_message_record(m, false));
             return m;
         },
         "invalid envelope: signature invalid: "},
        {"S replaced by S + L (a malleable twin)",
         [&](auto m) {
             // L, the order of the base point, little-endian.
             static constexpr std::array<std::uint8_t, 32> kL = {
                 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
             // Adds L to the 32-byte S half of the signature, byte by byte with carry. R is left
             // as is, so only the non-canonical S is under test, and it must be refused.
             unsigned carry = 0;
             for (std::size_t i = 0; i < 32; ++i) {
                 carry += (*m.signature)[32 + i] + kL[i];
                 (*m.signature)[32 + i] = static_cast<std::uint8_t>(carry);
                 carry >>= 8;
             }
             return m;
         },
         "invalid envelope: signature invalid: "},
        {"ciphertext changed after signing",
         [&](auto m) {
             // The signature covers the ciphertext, so a change after signing fails verification
             // rather than decryption.
             m.ciphertext[0] ^= 1;
             return m;
         },
         "invalid envelope: signature invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = verify_dm_message_for_session(r, c.change(good), p.alice_key);
        ASSERT_FALSE(v);
        EXPECT_TRUE(v.error().message().starts_with(c.message)) << v.error().message();
    }
    // Key32{2} (first byte 2, rest zero) does not decompress, so it fails as a key before any
    // signature check.
    auto bad_key = verify_dm_message_for_session(r, good, test::Key32{2});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message(),
              "invalid envelope: bad sender device signing key: cannot decompress Edwards point");
}

// Failed decryptions and refused overflowing steps must leave the encoded session byte-identical,
// on both the sending and the receiving side.
TEST(DmMessage, FailedStepsLeaveTheSessionByteIdentical) {
    Pair p;
    auto s = p.sender();
    auto r = p.receiver();
    const auto good = *encrypt_dm_message(s, text_bytes("x"), p.alice_seed, 10, 20);
    const Bytes before = stored(r);

    // Associated data changed and signed again: the signature passes, decryption does not.
    auto altered = good;
    // created_at is part of the associated data. Once re-signed the record verifies, but the AEAD
    // tag no longer matches.
    altered.created_at += 1;
    altered.signature = test::ed25519_sig(p.alice_seed, encode_dm_message_record(altered, false));
    ASSERT_TRUE(verify_dm_message_for_session(r, altered, p.alice_key));
    auto d = decrypt_verified_dm_message(r, altered);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().message().starts_with("decryption failed: v3 dm decrypt: "));
    auto short_ct = good;
    // 15 bytes is shorter than the 16-byte tag, so there is nothing to open.
    short_ct.ciphertext.resize(15);
    EXPECT_FALSE(decrypt_verified_dm_message(r, short_ct));
    EXPECT_EQ(stored(r), before);
    // The untouched message still opens at the same position.
    ASSERT_TRUE(decrypt_verified_dm_message(r, good));

    // Counters at their limit: refused before anything changes, on both sides.
    struct Case {
        std::string name;
        std::function<void(DmSessionState&)> set;
        bool sending;
        std::string message;
    };
    // Each case pins one counter at kMax. The step would have to increment it, so it is refused
    // with its own message.
    const std::vector<Case> cases = {
        {"send sequence", [](auto& x) { x.ratchet.send_seq = x.next_send_seq = kMax; }, true,
         "invalid envelope: send sequence overflow"},
        {"generation on send", [](auto& x) { x.state_generation = kMax; }, true,
         "invalid envelope: session state generation overflow"},
        {"receive sequence", [](auto& x) { x.ratchet.receive_seq = x.next_receive_seq = kMax; },
         false, "invalid envelope: receive sequence overflow"},
        {"generation on receive", [](auto& x) { x.state_generation = kMax; }, false,
         "invalid envelope: session state generation overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.sending ? p.sender() : p.receiver();
        c.set(session);
        const Bytes snapshot = stored(session);
        auto record = good;
        // Matches the record's sequence to the session's expected receive position. The receive
        // path then reaches the overflow check instead of a sequence mismatch.
        record.sender_seq = session.next_receive_seq;
        std::optional<ChatError> error;
        if (c.sending) {
            auto e = encrypt_dm_message(session, text_bytes("x"), p.alice_seed, 1, 2);
            if (!e) error = e.error();
        } else {
            auto d = decrypt_verified_dm_message(session, record);
            if (!d) error = d.error();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        // The snapshot is taken after the counter was set, so the refusal itself must change
        // nothing.
        EXPECT_EQ(stored(session), snapshot);
    }
}

}  // namespace
}  // namespace velmora_crypto
