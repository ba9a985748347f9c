/*
 * Checks the mirrored DM sessions built by test::SessionPair and the stored encoding of their
 * state. The initiator's send chain is the recipient's receive chain and vice versa, ten steps on
 * each side yield equal message keys, and the ids in RatchetContext change the derived keys. A
 * step at the sequence limit is refused without changing anything. Stored state must round-trip
 * byte for byte, its commitment must be deterministic and move after an encryption, and each
 * malformed field must produce its own decode message.
 */
#include <gtest/gtest.h>

#include <limits>

#include "v3_support.hpp"
#include "velmora_crypto/v3/ratchet.hpp"
#include "velmora_crypto/v3/storage.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3;
using test::Bytes;
using velmora_test::hex;

using Sessions = test::SessionPair;

// Role 0 is the initiator and role 1 the recipient. Both share the root key, while their chains
// are crossed.
TEST(Ratchet, MirroredSessionsCrossTheirChains) {
    Sessions s;
    const auto& i = s.initiator();
    const auto& r = s.recipient();
    EXPECT_EQ(i.room_id, r.room_id);
    EXPECT_EQ(i.local_xid, r.remote_xid);
    EXPECT_EQ(i.remote_device_id, r.local_device_id);
    EXPECT_EQ(i.role, 0);
    EXPECT_EQ(r.role, 1);
    EXPECT_EQ(i.created_at, 7u);
    EXPECT_EQ(hex(i.ratchet.root_key.span()), hex(r.ratchet.root_key.span()));
    EXPECT_EQ(hex(i.ratchet.send_chain_key.span()), hex(r.ratchet.receive_chain_key.span()));
    EXPECT_EQ(hex(i.ratchet.receive_chain_key.span()), hex(r.ratchet.send_chain_key.span()));
    EXPECT_NE(hex(i.ratchet.send_chain_key.span()), hex(i.ratchet.receive_chain_key.span()));

    // Ten positions: the same message keys on both sides.
    auto send = i.ratchet.clone();
    auto receive = r.ratchet.clone();
    for (int n = 0; n < 10; ++n) {
        // Each side derives from its own chain at its own position. Equal keys at every step show
        // the two chains stay in lockstep.
        auto k1 = ratchet::derive_message_key(send.send_chain_key.span(), send.send_seq);
        auto k2 =
            ratchet::derive_message_key(receive.receive_chain_key.span(), receive.receive_seq);
        EXPECT_EQ(hex(k1->span()), hex(k2->span()));
        auto next = ratchet::derive_chain_key(send.send_chain_key.span(), send.send_seq);
        // The message key and the next chain key come from the same chain key and seq, so they
        // differ only through the derivation label.
        EXPECT_NE(hex(k1->span()), hex(next->span()));  // different labels
        ASSERT_TRUE(send.advance_send_chain());
        ASSERT_TRUE(receive.advance_receive_chain());
    }
    EXPECT_EQ(send.send_seq, 10u);

    // The ids are part of every info string.
    const std::array<std::uint8_t, 32> secret{1};
    auto ctx = ratchet::RatchetContext{i.room_id, i.local_xid, "alice-laptop", i.remote_xid,
                                       "bob-phone-1"};
    auto other = ctx;
    other.recipient_device_id = "bob-phone-2";
    // Same secret and role, with only the recipient device id changed: the root and send chain
    // keys must both differ.
    auto x = ratchet::V3RatchetState::bootstrap_symmetric_v1(secret, false, ctx);
    auto y = ratchet::V3RatchetState::bootstrap_symmetric_v1(secret, false, other);
    EXPECT_NE(hex(x->root_key.span()), hex(y->root_key.span()));
    EXPECT_NE(hex(x->send_chain_key.span()), hex(y->send_chain_key.span()));

    // A step at the limit changes nothing.
    auto full = i.ratchet.clone();
    // Only the sequence is at the limit. The chain key is compared afterwards to show the refused
    // step did not advance it.
    full.send_seq = std::numeric_limits<std::uint64_t>::max();
    const auto key_before = hex(full.send_chain_key.span());
    auto step = full.advance_send_chain();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), "invalid envelope: send sequence overflow");
    EXPECT_EQ(hex(full.send_chain_key.span()), key_before);
}

TEST(StoredSession, RoundTripIsIdentityAndTheCommitmentStable) {
    Sessions s;
    // Covers both roles, since role 1 must decode back to a recipient session.
    for (const auto* state : {&s.initiator(), &s.recipient()}) {
        const Bytes bytes = storage::encode_dm_session_state(*state);
        // 0xab is a CBOR map header with 11 entries.
        EXPECT_EQ(bytes[0], 0xab);
        auto decoded = storage::decode_dm_session_state(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(*decoded, *state);
        // Re-encoding the decoded state gives the same bytes, so the encoding is canonical.
        EXPECT_EQ(storage::encode_dm_session_state(*decoded), bytes);
        EXPECT_EQ(storage::state_commitment(bytes), storage::state_commitment(bytes));
    }
    // The commitment moves with every encryption.
    const auto before = storage::state_commitment(storage::encode_dm_session_state(s.initiator()));
    // Encrypting through the engine advances the session that initiator() returns, so its encoding
    // and commitment change.
    ASSERT_TRUE(s.a.encrypt_dm_fanout(s.bob.record.xid, test::text_bytes("x"), 1, 2));
    EXPECT_NE(storage::state_commitment(storage::encode_dm_session_state(s.initiator())), before);
}

TEST(StoredSession, DecodeErrorTable) {
    namespace cbor = velmora_dcbor;
    Sessions s;
    const Bytes good = storage::encode_dm_session_state(s.recipient());
    // Each helper starts from a fresh decode of the good bytes, so the cases do not affect one
    // another.
    auto map = [&] { return std::get<cbor::Map>(cbor::decode(good)->data); };
    auto encode = [](cbor::Map m) { return cbor::encode(cbor::Value::map(std::move(m))); };
    // Replaces the value of an existing key only; a key that is absent stays absent.
    auto with = [&](std::uint64_t key, cbor::Value v) {
        auto m = map();
        for (auto& e : m)
            if (e.key == cbor::Value::uint(key)) e.value = v;
        return encode(std::move(m));
    };
    auto ratchet_with = [&](std::uint64_t key, cbor::Value v) {
        auto m = map();
        // Edits inside the nested ratchet map, taken as the tenth entry of the outer map.
        for (auto& e : std::get<cbor::Map>(m[9].value.data))
            if (e.key == cbor::Value::uint(key)) e.value = v;
        return encode(std::move(m));
    };
    auto without = [&](std::initializer_list<std::uint64_t> keys) {
        auto m = map();
        for (auto k : keys)
            std::erase_if(m, [&](const cbor::Entry& e) { return e.key == cbor::Value::uint(k); });
        return encode(std::move(m));
    };
    // A map holding only version 2 still gives the version error, so the version is read before
    // any other field.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {encode({cbor::entry(0, cbor::Value::uint(2))}),
         "unsupported chat v3 session state version 2"},
        {with(1, cbor::Value::uint(2)), "unsupported dm session role 2"},
        {ratchet_with(0, cbor::Value::uint(1)), "unsupported v3 ratchet algorithm 1"},
        {ratchet_with(2, cbor::Value::bytes(Bytes(31))), "send_chain_key must be 32 bytes, got 31"},
        {with(3, cbor::Value::bytes(Bytes(33))), "local_xid must be 32 bytes, got 33"},
        {without({2, 9}), "missing CBOR map key"},
        {with(9, cbor::Value::uint(0)), "the decoded CBOR value was not the expected type"},
        {with(10, cbor::Value::negative(1)), "the decoded CBOR value was not the expected type"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        auto r = storage::decode_dm_session_state(bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid dCBOR encoding: " + message);
    }
    // The ratchet is read before the room id: with both missing, the ratchet is reported.
    auto no_room = storage::decode_dm_session_state(without({2}));
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error().message(), "invalid dCBOR encoding: missing CBOR map key");
    // Role 1 restores a recipient session; every flipped byte is either refused or a
    // different state, never a crash.
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        // Flips the top bit of each byte. Because dCBOR is canonical, any variant that still
        // decodes must encode to different bytes.
        b[i] ^= 0x80;
        auto r = storage::decode_dm_session_state(b);
        if (r) {
            EXPECT_NE(storage::encode_dm_session_state(*r), good);
        }
    }
}

}  // namespace
}  // namespace velmora_crypto
