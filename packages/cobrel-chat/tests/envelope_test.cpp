/*
 * Tests the signed chat envelope's twelve-key dCBOR layout, the canonical sorting of causal
 * parents, the inclusive size limit, each named decode error, and Ed25519 signatures over the
 * signable bytes. The sample() fixture sets every field to a recognisable fill. Signer produces a
 * fresh libsodium key pair and signs exactly what signable_bytes() returns. Tests build on each
 * other only through these two helpers; no state is shared between them.
 */
#include "velmora_crypto/envelope.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"

namespace velmora_crypto::envelope {
namespace {

using velmora_test::hex;
using velmora_test::unhex;
namespace cbor = velmora_dcbor;

Bytes filled(std::size_t n, std::uint8_t v) {
    return Bytes(n, v);
}

// Parents are listed out of order on purpose, with sender 0x02 before 0x01, so the tests can show
// that encoding sorts them while the struct keeps the order it was given.
ChatEnvelope sample() {
    ChatEnvelope e;
    e.envelope_id = filled(16, 0xe1);
    e.room_id = filled(32, 0xa0);
    e.sender_id = filled(32, 0x5e);
    e.sender_seq = 7;
    e.prev_sender_hash = filled(32, 0x99);
    e.causal_parents = {{Bytes{0x02}, 1}, {Bytes{0x01}, 300}};
    e.epoch = 2;
    e.opaque_7 = 1;
    e.ciphertext = Bytes{0xc0, 0xc1};
    e.created_at = 1700000000;
    e.expires_at = 1700086400;
    e.signature = filled(64, 0x51);
    return e;
}

struct Signer {
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    // Aborts rather than continuing if libsodium cannot initialise, because every signing test
    // depends on it.
    Signer() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
    }
    void sign(ChatEnvelope& e) const {
        const auto msg = e.signable_bytes();
        // The signature field is resized to 64 bytes only after the message is taken, so
        // signable_bytes() never sees the new buffer; key 11 is excluded from those bytes anyway.
        e.signature.assign(64, 0);
        crypto_sign_detached(e.signature.data(), nullptr, msg.data(), msg.size(), sk.data());
    }
};

TEST(ChatEnvelope, EncodesTheTwelveKeysInTheDocumentedLayout) {
    const auto e = sample();
    const auto bytes = e.encode();
    ASSERT_TRUE(bytes);
    // In CBOR, 0xac is the head of a map with twelve entries, and each key is followed by its
    // value's head and hex bytes.
    const std::string expected =
        "ac0050" + hex(e.envelope_id) + "015820" + hex(e.room_id) + "025820" + hex(e.sender_id) +
        "0307045820" + hex(e.prev_sender_hash) +
        // [[01, 300], [02, 1]]: sorted by sender
        "058282410119012c82410201060207010842c0c1091a6553f1000a1a655542800b5840" + hex(e.signature);
    EXPECT_EQ(hex(*bytes), expected);
    // The signed bytes: the same map without key 11.
    const auto signable = hex(e.signable_bytes());
    // 0xab is the head of an eleven-entry map. The 134 hex characters cut from the end are key 11
    // with its byte-string head (0b5840, six characters) plus the 64-byte signature (128
    // characters).
    EXPECT_EQ(signable, "ab" + expected.substr(2, expected.size() - 2 - 134));
}

TEST(ChatEnvelope, RoundTripsAndKeepsTheReceivedParentOrder) {
    auto e = sample();
    const auto bytes = *e.encode();
    auto back = ChatEnvelope::decode(bytes);
    ASSERT_TRUE(back) << back.error().message();
    // Parents come back in the encoded (sorted) order; everything else unchanged.
    EXPECT_EQ(back->causal_parents,
              (std::vector<CausalParent>{{Bytes{0x01}, 300}, {Bytes{0x02}, 1}}));
    // Parent order is restored before the whole-struct comparison so that only sorting accounts
    // for the difference. Re-encoding through to_cbor must still give the original bytes.
    back->causal_parents = e.causal_parents;
    EXPECT_EQ(*back, e);
    EXPECT_EQ(cbor::encode(std::move(e).to_cbor()), bytes);
}

TEST(ChatEnvelope, CausalParentsSortBySenderBytesThenSeqAndKeepDuplicates) {
    const std::vector<CausalParent> parents = {{Bytes{0x02}, 1},
                                               {Bytes{0x01, 0x00}, 5},
                                               {Bytes{0x01}, 9},
                                               {Bytes{0x01}, 3},
                                               {Bytes{0x01}, 3}};
    // The expected order is 01/3, 01/3, 01/9, 01 00/5, 02/1. Shorter or lexicographically smaller
    // sender bytes come first, ties are broken by seq, and both copies of the duplicate are kept,
    // making five entries.
    EXPECT_EQ(hex(cbor::encode(encode_causal_parents(parents))),
              "85824101038241010382410109824201000582410201");
}

TEST(ChatEnvelope, SizeLimitIsInclusive) {
    auto e = sample();
    e.ciphertext.clear();
    const std::size_t empty = e.encode()->size();
    // An empty byte string is one byte; 256 or more take a three-byte head.
    e.ciphertext.assign(kMaxEnvelopeBytes - (empty - 1 + 3), 0x42);
    ASSERT_EQ(e.encode()->size(), kMaxEnvelopeBytes);
    // One extra byte makes 16385, which encode() rejects, so the limit is inclusive.
    e.ciphertext.push_back(0x42);
    const auto too_large = e.encode();
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message(),
              "envelope too large: 16385 bytes exceeds soft max 16384");
    // Signable bytes have no limit.
    EXPECT_GT(e.signable_bytes().size(), kMaxEnvelopeBytes - 70);
}

// Re-encodes the sample map after `edit` changes it.
Bytes edited(void (*edit)(cbor::Map&)) {
    auto value = sample().to_cbor();
    // The sample map is in canonical key order, so index i holds key i. The edit lambdas below
    // rely on this.
    edit(std::get<cbor::Map>(value.data));
    return cbor::encode(value);
}

TEST(ChatEnvelope, DecodeNamesEachFault) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    auto short_room = sample();
    short_room.room_id.pop_back();
    auto bad_id = sample();
    bad_id.envelope_id.pop_back();
    const std::vector<Case> cases = {
        {"room_id 31 bytes", *short_room.encode(),
         "invalid envelope: room_id must be 32 bytes, got 31"},
        {"envelope_id 15 bytes", *bad_id.encode(),
         "invalid envelope: envelope_id must be 16 bytes, got 15"},
        {"no signature", edited([](cbor::Map& m) { m.pop_back(); }),
         "invalid envelope: missing CBOR map key"},
        {"text sender", edited([](cbor::Map& m) { m[2].value = cbor::Value::text("x"); }),
         "invalid envelope: the decoded CBOR value was not the expected type"},
        {"negative seq", edited([](cbor::Map& m) { m[3].value = cbor::Value::negative(0); }),
         "invalid envelope: the decoded CBOR value was not the expected type"},
        {"parents not an array", edited([](cbor::Map& m) { m[5].value = cbor::Value::uint(0); }),
         "invalid envelope: the decoded CBOR value was not the expected type"},
        {"parent of three", edited([](cbor::Map& m) {
             m[5].value = cbor::Value::array({cbor::Value::array(
                 {cbor::Value::bytes(Bytes{1}), cbor::Value::uint(1), cbor::Value::uint(2)})});
         }),
         "invalid envelope: causal parent must be a 2-element array, got 3"},
        {"parent seq as text", edited([](cbor::Map& m) {
             m[5].value = cbor::Value::array(
                 {cbor::Value::array({cbor::Value::bytes(Bytes{1}), cbor::Value::text("1")})});
         }),
         "invalid envelope: the decoded CBOR value was not the expected type"},
        {"top level array", unhex("80"),
         "invalid envelope: the decoded CBOR value was not the expected type"},
        {"keys out of order", unhex("a201000000"),
         "invalid dCBOR encoding: the decoded CBOR map has keys that are not in canonical order"},
        {"long integer", unhex("a1001800"),
         "invalid dCBOR encoding: a CBOR numeric value was encoded in non-canonical form"},
        {"trailing byte",
         [] {
             auto b = *sample().encode();
             b.push_back(0);
             return b;
         }(),
         "invalid dCBOR encoding: the decoded CBOR had 1 extra bytes at the end"},
        {"truncated",
         [] {
             auto b = *sample().encode();
             b.pop_back();
             return b;
         }(),
         "invalid dCBOR encoding: early end of CBOR data"},
    };
    for (const auto& c : cases) {
        auto r = ChatEnvelope::decode(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // A key beyond 11 is read past and dropped.
    auto extra = ChatEnvelope::decode(
        edited([](cbor::Map& m) { m.push_back(cbor::entry(12, cbor::Value::text("x"))); }));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->room_id, sample().room_id);
}

TEST(ChatEnvelope, SignatureCoversEveryFieldButNotParentOrder) {
    const Signer signer;
    auto e = sample();
    signer.sign(e);
    ASSERT_TRUE(e.verify(signer.pk));
    auto reordered = e;
    std::swap(reordered.causal_parents[0], reordered.causal_parents[1]);
    // Swapping parents still verifies because signable_bytes sorts parents before signing, so the
    // stored order is not covered by the signature.
    EXPECT_TRUE(reordered.verify(signer.pk));

    auto short_sig = e;
    short_sig.signature.pop_back();
    // A 63-byte signature yields the same invalid_signature error as a wrong signature, not a
    // length error.
    EXPECT_EQ(short_sig.verify(signer.pk).error(), ChatError::invalid_signature());
    auto changed = e;
    changed.opaque_7 = 2;
    EXPECT_EQ(changed.verify(signer.pk).error().message(), "invalid signature");

    // Every flipped byte of a signed record is refused, at decoding or at verification.
    const auto good = *e.encode();
    // Each byte is inverted in turn. The corrupted record must fail either at decode, with an
    // encoding or envelope error, or at verification. No flip may yield a record that verifies.
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        bad[i] ^= 0xff;
        auto d = ChatEnvelope::decode(bad);
        if (d) {
            EXPECT_FALSE(d->verify(signer.pk)) << "byte " << i;
        } else {
            EXPECT_TRUE(d.error().kind() == ChatError::Kind::InvalidEncoding ||
                        d.error().kind() == ChatError::Kind::InvalidEnvelope)
                << i;
        }
    }
}

}  // namespace
}  // namespace velmora_crypto::envelope
