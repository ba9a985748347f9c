// Third-generation derivations against @noble/curves and @noble/hashes, on the inputs the
// engines build: device keys, X3DH terms, the ratchet's info strings, XIDs, nonces, signatures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "v3_support.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/message.hpp"
#include "velmora_crypto/x3dh.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3;
using nlohmann::json;
using test::Bytes;
using velmora_secret::SecretArray;
using velmora_test::hex;

// Members are initialised in declaration order, so alice, bob and rng exist before the engines
// built from them. Only Alice's engine gets the seeded generator, so inits are the same on every
// run.
struct Exchange {
    test::TestIdentity alice = test::alice();
    test::TestIdentity bob = test::bob();
    test::SeededRandom rng{11};
    engine::ChatV3DmEngine a{test::local_device(alice, 0), rng};
    engine::ChatV3DmEngine phone{test::local_device(bob, 0)};
    engine::ChatV3DmEngine tablet{test::local_device(bob, 1)};
    std::vector<engine::ChatV3PreparedDmInit> inits;
    Exchange() {
        // inits[0] and inits[1] are used as the phone's and tablet's, and later as bob.devices[0]
        // and [1], so the inits must follow the device order of bob.record.
        inits = *a.start_dm_to_all_devices(bob.record, 100, 200);
        EXPECT_TRUE(phone.accept_dm_init(inits[0].payload, alice.record));
        EXPECT_TRUE(tablet.accept_dm_init(inits[1].payload, alice.record));
    }
};

TEST(ChatV3Reference, DerivationsMatchNoble) {
    Exchange ex;
    json in = {{"x25519", json::array()},  {"ed25519", json::array()}, {"x3dh", json::array()},
               {"ratchet", json::array()}, {"xid", json::array()},     {"nonce", json::array()}};

    // X25519: every secret of Bob's devices against Alice's agreement key.
    const auto alice_agreement = test::x25519_pub(ex.alice.devices[0].agreement_secret);
    std::vector<std::pair<test::Key32, test::Key32>> dh_cases;
    for (const auto& d : ex.bob.devices) {
        // Each Bob device contributes its agreement, signed-prekey and one-time secrets. Each
        // secret is paired with Alice's agreement key, giving one case per secret in request
        // order.
        std::vector<test::Key32> secrets{d.agreement_secret, d.signed_prekey_secret};
        for (const auto& o : d.one_time)
            secrets.push_back(o.secret);
        for (const auto& s : secrets) {
            dh_cases.emplace_back(s, alice_agreement);
            in["x25519"].push_back({{"scalar", hex(s)}, {"u", hex(alice_agreement)}});
        }
    }

    // Ed25519: the signatures our records carry, over the bytes they sign.
    std::vector<std::pair<std::string, std::string>> ed_expected;  // public, signature
    // The oracle signs the message with the seed. Expected pairs are pushed alongside in the same
    // order, so index i of the output matches ed_expected[i].
    auto add_ed = [&](const test::Key32& seed, const Bytes& message, const test::Key32& pub,
                      const std::array<std::uint8_t, 64>& sig) {
        in["ed25519"].push_back({{"seed", hex(seed)}, {"message", hex(message)}});
        ed_expected.emplace_back(hex(pub), hex(sig));
    };
    add_ed(ex.bob.identity_seed, ex.bob.record.signed_bytes(), ex.bob.record.signing_public_key,
           *ex.bob.record.self_signature);
    const auto& laptop = ex.alice.devices[0];
    for (const auto& init : ex.inits)
        add_ed(laptop.signing_seed, dm::encode_dm_init_record(init.record, false),
               test::ed25519_pub(laptop.signing_seed), *init.record.signature);
    auto msgs = ex.a.encrypt_dm_fanout(ex.bob.record.xid, test::text_bytes("ref"), 1, 2);
    ASSERT_TRUE(msgs);
    for (const auto& m : *msgs)
        add_ed(laptop.signing_seed, message::encode_dm_message_record(m.record, false),
               test::ed25519_pub(laptop.signing_seed), *m.record.signature);

    // X3DH: the responder's terms for both of Bob's devices (with one-time prekeys 0 and 20).
    std::vector<std::pair<std::string, std::string>> x3dh_expected;  // shared, room
    std::vector<SecretArray<32>> shared_secrets;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& d = ex.bob.devices[i];
        const auto& r = ex.inits[i].record;
        const auto id = x3dh::X3dhIdentity::from_secrets(d.signing_seed, d.agreement_secret);
        // Bob's side of X3DH: his identity, signed prekey and first one-time prekey, against
        // Alice's agreement key and ephemeral key taken from the init record.
        auto shared = x3dh::respond(id, d.signed_prekey_secret,
                                    std::span<const std::uint8_t, 32>(d.one_time[0].secret),
                                    r.sender_agreement_public_key, r.sender_ephemeral_public_key);
        ASSERT_TRUE(shared);
        in["x3dh"].push_back({{"spk", hex(d.signed_prekey_secret)},
                              {"ik_b", hex(d.agreement_secret)},
                              {"otk", hex(d.one_time[0].secret)},
                              {"ik_a", hex(r.sender_agreement_public_key)},
                              {"ek_a", hex(r.sender_ephemeral_public_key)}});
        // The room id is expected from the oracle too, so the room derivation is checked alongside
        // the shared secret.
        x3dh_expected.emplace_back(hex(shared->span()), hex(r.room_id));
        // The ratchet from that secret, ten positions each way.
        in["ratchet"].push_back({{"shared", hex(shared->span())},
                                 {"room", hex(r.room_id)},
                                 {"ixid", hex(r.sender_xid)},
                                 {"idev", r.sender_device_id},
                                 {"rxid", hex(r.recipient_xid)},
                                 {"rdev", r.recipient_device_id},
                                 {"steps", 10}});
        // The secret is moved only after its hex has been written into both requests. The ratchet
        // checks use shared_secrets[i], in device order.
        shared_secrets.push_back(std::move(*shared));
    }

    for (const auto& k : {ex.alice.record.signing_public_key, ex.bob.record.signing_public_key})
        in["xid"].push_back(hex(k));
    // seq and epoch go out as decimal strings so values near 2^64 stay exact in JSON.
    const std::vector<std::tuple<test::Key32, std::uint64_t, std::uint64_t>> nonces = {
        {test::Key32{}, 0, 0},
        {ex.alice.record.xid, 1, 0},
        {ex.bob.record.xid, 0x0102030405060708ull, 0xfffffffffffffffeull}};
    for (const auto& [xid, seq, epoch] : nonces)
        in["nonce"].push_back(
            {{"xid", hex(xid)}, {"seq", std::to_string(seq)}, {"epoch", std::to_string(epoch)}});

    const json out = velmora_test::oracle("chat_v3", in);

    for (std::size_t i = 0; i < dh_cases.size(); ++i) {
        const auto& [s, u] = dh_cases[i];
        // Each case checks both the scalar's public key and the Diffie-Hellman output against
        // Alice's key.
        EXPECT_EQ(hex(x3dh::x25519_public_key(s)), out["x25519"][i]["public"]);
        EXPECT_EQ(hex(x3dh::x25519(s, u).span()), out["x25519"][i]["shared"]);
    }
    for (std::size_t i = 0; i < ed_expected.size(); ++i) {
        EXPECT_EQ(ed_expected[i].first, out["ed25519"][i]["public"]);
        EXPECT_EQ(ed_expected[i].second, out["ed25519"][i]["signature"]);
    }
    for (std::size_t i = 0; i < x3dh_expected.size(); ++i) {
        EXPECT_EQ(x3dh_expected[i].first, out["x3dh"][i]["shared"]);
        EXPECT_EQ(x3dh_expected[i].second, out["x3dh"][i]["room"]);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& r = ex.inits[i].record;
        const ratchet::RatchetContext ctx{r.room_id, r.sender_xid, r.sender_device_id,
                                          r.recipient_xid, r.recipient_device_id};
        // Here send_chain_key is compared with the oracle's i2r chain and receive_chain_key with
        // r2i, with the root key checked first.
        auto state =
            ratchet::V3RatchetState::bootstrap_symmetric_v1(shared_secrets[i].span(), false, ctx);
        ASSERT_TRUE(state);
        const auto& ref = out["ratchet"][i];
        EXPECT_EQ(hex(state->root_key.span()), ref["root"]);
        EXPECT_EQ(hex(state->send_chain_key.span()), ref["i2r"]);
        EXPECT_EQ(hex(state->receive_chain_key.span()), ref["r2i"]);
        // The key is derived at the current seq before both chains advance, so position 0 is the
        // key right after bootstrap. A failed advance stops the loop, since later positions would
        // be meaningless.
        for (int n = 0; n < 10; ++n) {
            auto send = ratchet::derive_message_key(state->send_chain_key.span(), state->send_seq);
            auto receive =
                ratchet::derive_message_key(state->receive_chain_key.span(), state->receive_seq);
            EXPECT_EQ(hex(send->span()), ref["i2r_keys"][n]) << "position " << n;
            EXPECT_EQ(hex(receive->span()), ref["r2i_keys"][n]) << "position " << n;
            ASSERT_TRUE(state->advance_send_chain());
            ASSERT_TRUE(state->advance_receive_chain());
        }
    }
    EXPECT_EQ(hex(ex.alice.record.xid), out["xid"][0]);
    EXPECT_EQ(hex(ex.bob.record.xid), out["xid"][1]);
    for (std::size_t i = 0; i < nonces.size(); ++i) {
        const auto& [xid, seq, epoch] = nonces[i];
        EXPECT_EQ(hex(message::derive_v3_message_nonce(xid, seq, epoch)), out["nonce"][i]);
    }
}

}  // namespace
}  // namespace velmora_crypto

namespace velmora_crypto {
namespace {

// Each message's ciphertext is ChaCha20-Poly1305 of the plaintext under the ratchet's message
// key, the derived nonce and the associated data, as @noble/ciphers computes it.
TEST(ChatV3Reference, MessageCiphertextsMatchNobleCiphers) {
    test::SessionPair p;
    // Working on a clone leaves p's initiator session untouched while this loop advances the copy.
    auto session = p.initiator().clone();
    json in = {{"chacha", json::array()}};
    std::vector<v3::message::DmMessageRecord> records;
    for (const std::string& text : std::vector<std::string>{"", "hello", std::string(1024, 'z')}) {
        // The key is taken before encrypt_dm_message, from the chain and seq that call then uses.
        // Each record's ciphertext matches only if this is the key for that message.
        auto key = v3::ratchet::derive_message_key(session.ratchet.send_chain_key.span(),
                                                   session.ratchet.send_seq);
        ASSERT_TRUE(key);
        auto record =
            v3::message::encrypt_dm_message(session, test::text_bytes(text), p.alice_seed, 3, 4);
        ASSERT_TRUE(record);
        // The nonce is derived with epoch 0, not the 3 or 4 passed to encrypt, and uses the
        // record's own sender seq.
        const auto nonce =
            v3::message::derive_v3_message_nonce(record->sender_xid, record->sender_seq, 0);
        // The AAD is rebuilt from the finished record, so any record field that feeds it and
        // differs from what encryption used would show up as a mismatch.
        in["chacha"].push_back({{"key", hex(key->span())},
                                {"nonce", hex(nonce)},
                                {"aad", hex(v3::message::dm_message_associated_data(*record))},
                                {"plaintext", hex(test::text_bytes(text))}});
        records.push_back(std::move(*record));
    }
    const json out = velmora_test::oracle("chat_ciphers", in);
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(hex(records[i].ciphertext), out["chacha"][i]) << "message " << i;
}

// An independent strict CBOR codec reads every record we write and re-encodes it (RFC 8949
// order) to the same bytes.
TEST(ChatV3Reference, CborgReadsOurRecordsCanonically) {
    Exchange ex;
    auto msgs = ex.a.encrypt_dm_fanout(ex.bob.record.xid, test::text_bytes("cbor"), 1, 2);
    ASSERT_TRUE(msgs);
    // The records are both identity records, Bob's account binding payload, every init payload,
    // every fanout message payload and every exported session state.
    std::vector<Bytes> records = {ex.alice.record.to_cbor_data(), ex.bob.record.to_cbor_data(),
                                  ex.bob.record.account_binding.payload};
    for (const auto& init : ex.inits)
        records.push_back(init.payload);
    for (const auto& m : *msgs)
        records.push_back(m.payload);
    for (const auto& s : ex.a.export_dm_sessions())
        records.push_back(s.state);
    json in = {{"decode", json::array()}};
    for (const auto& r : records)
        in["decode"].push_back(hex(r));
    const json out = velmora_test::oracle("chat_cbor", in);
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_FALSE(out["decode"][i].contains("error")) << out["decode"][i]["error"];
        // Equal canonical hex means each record is already in RFC 8949 order with shortest
        // lengths.
        EXPECT_EQ(out["decode"][i]["canonical"], hex(records[i])) << "record " << i;
    }
}

}  // namespace
}  // namespace velmora_crypto
