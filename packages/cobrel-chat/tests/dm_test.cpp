/*
 * Tests the chat v3 direct-message init record: its dCBOR decoding and re-encoding, the checks on
 * its fields and signature, acceptance against a receiving device's prekey secrets, and the
 * room-id guards in the two session constructors. A shared fixture has Alice's engine build one
 * real init for Bob's phone, keeping both the structured record and its encoded payload. Each test
 * then changes that record or payload in one way and asserts on the exact error message. When a
 * test aims at a check other than the signature, the changed record is signed again so that the
 * intended check is the one that fails.
 */
#include "velmora_crypto/v3/dm.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "v3_support.hpp"
#include "velmora_crypto/v3/session.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::dm;
using test::Bytes;
using velmora_secret::SecretArray;

// A real init from Alice's laptop to Bob's phone, with the phone's secrets.
struct InitFixture {
    test::TestIdentity alice = test::alice();
    test::TestIdentity bob = test::bob();
    // Fixed seed, so the engine's random draws, and with them the init record and payload, are the
    // same on every run.
    test::SeededRandom rng{5};
    v3::engine::ChatV3DmEngine engine{test::local_device(alice, 0), rng};
    DmInitRecord record;
    Bytes payload;
    // Ed25519 public key of Alice's device 0 signing seed; every verify and parse call below
    // checks the record's signature against it.
    test::Key32 sender_key = test::ed25519_pub(alice.devices[0].signing_seed);

    // Fans out to a single device id with 100 and 200 as the time arguments, so the result holds
    // exactly one init, which is copied out as record and payload.
    InitFixture() {
        auto inits =
            engine.start_dm_fanout(bob.record, std::vector<std::string>{"bob-phone-1"}, 100, 200);
        EXPECT_TRUE(inits);
        record = (*inits)[0].record;
        payload = (*inits)[0].payload;
    }
    // Rebuilds the phone's receiving secrets from Bob's first device: identity keys, signed prekey
    // and id, and every one-time prekey with its id in the device's own order. Each call returns a
    // fresh copy, so a test case can mutate it without affecting the next.
    RecipientDevicePrekeySecrets phone_secrets() const {
        const auto& d = bob.devices[0];
        RecipientDevicePrekeySecrets s;
        s.device_id = d.device_id;
        s.xid = bob.record.xid;
        s.identity = x3dh::X3dhIdentity::from_secrets(d.signing_seed, d.agreement_secret);
        s.signed_prekey_secret = SecretArray<32>(d.signed_prekey_secret);
        s.signed_prekey_id = d.signed_prekey_id;
        for (const auto& o : d.one_time)
            s.one_time_prekey_secrets.push_back({SecretArray<32>(o.secret), o.id});
        return s;
    }
    // Takes the record by value and clears its signature, so sign_dm_init_record gets an unsigned
    // record, as at the other signing call in this file.
    DmInitRecord resigned(DmInitRecord r) const {
        r.signature.reset();
        return sign_dm_init_record(r, alice.devices[0].signing_seed);
    }
};

// A present one-time prekey id of 0 must survive decoding as a real value, and key 7 may be absent
// or hold any value up to 2^32-1, while 2^32 is refused.
TEST(DmInitRecord, RoundTripWithAndWithoutTheOneTimePrekeyId) {
    InitFixture f;
    // The phone lists one-time prekey 0 first, so the init names id 0.
    EXPECT_EQ(f.record.recipient_one_time_prekey_id, std::optional<std::uint32_t>(0));
    auto decoded = DmInitRecord::from_cbor_data(f.payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, f.record);
    // Re-encoding the decoded record gives back the payload byte for byte.
    EXPECT_EQ(encode_dm_init_record(*decoded, true), f.payload);
    EXPECT_EQ(f.payload[0], 0xad);  // 13 keys: id 0 is written, not taken for "none"

    struct Case {
        std::optional<std::uint64_t> key7;
        std::string error;
    };
    namespace cbor = velmora_dcbor;
    // Each case rewrites only key 7 of the real payload: removed, 0, the 32-bit maximum, or one
    // past it; an empty error string marks a case that must decode.
    for (const Case& c :
         {Case{std::nullopt, ""}, Case{0, ""}, Case{4294967295ull, ""},
          Case{4294967296ull,
               "invalid dCBOR encoding: recipient_one_time_prekey_id out of range"}}) {
        SCOPED_TRACE(c.key7 ? std::to_string(*c.key7) : "absent");
        // Decodes the valid payload as a generic map, so one entry can be edited without going
        // through the record type.
        auto map = std::get<cbor::Map>(cbor::decode(f.payload)->data);
        // Key 7 is removed first so that re-adding it does not create a duplicate key, which the
        // decoder refuses.
        std::erase_if(map, [](const cbor::Entry& e) { return e.key == cbor::Value::uint(7); });
        if (c.key7) map.push_back(cbor::entry(7, cbor::Value::uint(*c.key7)));
        const auto bytes = cbor::encode(cbor::Value::map(std::move(map)));
        auto r = DmInitRecord::from_cbor_data(bytes);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r);
        // Absent in gives absent out: no id value is read as meaning none.
        EXPECT_EQ(r->recipient_one_time_prekey_id.has_value(), c.key7.has_value());
        if (c.key7) {
            EXPECT_EQ(*r->recipient_one_time_prekey_id, *c.key7);
        }
        // The edited bytes, with or without key 7, must also round-trip exactly.
        EXPECT_EQ(encode_dm_init_record(*r, true), bytes);
    }
}

// Each case either replaces one value in the real payload or supplies hand-made bytes; the decoder
// must refuse all of them with the exact message.
TEST(DmInitRecord, DecodeErrorTable) {
    namespace cbor = velmora_dcbor;
    InitFixture f;
    // Replaces the value of a key already present; a key missing from the payload stays missing
    // rather than being added.
    auto with = [&](std::uint64_t key, cbor::Value v) {
        auto m = std::get<cbor::Map>(cbor::decode(f.payload)->data);
        for (auto& e : m)
            if (e.key == cbor::Value::uint(key)) e.value = v;
        return cbor::encode(cbor::Value::map(std::move(m)));
    };
    // 10000 nested arrays under an unknown key.
    Bytes deep{0xa1, 0x0d};
    deep.insert(deep.end(), 10000, 0x81);
    deep.push_back(0x00);
    // Byte-string fields are refused at lengths one off either way, and at zero. A value too wide
    // for its integer field and a value of the wrong CBOR type get the decoder's generic messages.
    // The hand-made byte strings reach the canonical-form, key-order, duplicate-key, missing-key,
    // truncation and depth checks.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {with(12, cbor::Value::bytes(Bytes(63))), "signature must be 64 bytes, got 63"},
        {with(1, cbor::Value::bytes(Bytes(31))), "room_id must be 32 bytes, got 31"},
        {with(2, cbor::Value::bytes(Bytes(33))), "sender_xid must be 32 bytes, got 33"},
        {with(4, cbor::Value::bytes(Bytes(0))), "recipient_xid must be 32 bytes, got 0"},
        {with(8, cbor::Value::bytes(Bytes(1))),
         "sender_agreement_public_key must be 32 bytes, got 1"},
        {with(9, cbor::Value::bytes(Bytes(1))),
         "sender_ephemeral_public_key must be 32 bytes, got 1"},
        {with(6, cbor::Value::uint(1ull << 32)),
         "the CBOR numeric value could not be represented in the specified numeric type"},
        {with(3, cbor::Value::uint(1)), "the decoded CBOR value was not the expected type"},
        {with(0, cbor::Value::negative(0)), "the decoded CBOR value was not the expected type"},
        {Bytes{0x18, 0x05}, "a CBOR numeric value was encoded in non-canonical form"},
        {Bytes{0xa2, 0x01, 0x00, 0x00, 0x00},
         "the decoded CBOR map has keys that are not in canonical order"},
        {Bytes{0xa2, 0x08, 0x00, 0x08, 0x00}, "the decoded CBOR map has a duplicate key"},
        {Bytes{0xa0}, "missing CBOR map key"},
        // A length of 2^32 - 1 with two bytes behind it: refused, nothing allocated for it.
        {Bytes{0xa1, 0x0d, 0x5a, 0xff, 0xff, 0xff, 0xff, 0x00}, "early end of CBOR data"},
        {deep, "the CBOR data is nested too deeply"},
    };
    // The table omits the prefix that every decode error message carries.
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        auto r = DmInitRecord::from_cbor_data(bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid dCBOR encoding: " + message);
    }
    // Cut at every offset: an error, never a crash.
    for (std::size_t n = 0; n < f.payload.size(); ++n)
        ASSERT_FALSE(DmInitRecord::from_cbor_data(std::span(f.payload).first(n)));
}

// Flips the lowest bit of each payload byte in turn and runs the full parse with Bob's xid, the
// phone's device id and Alice's key. Every variant must fail, whether at decoding, at the inbox
// match or at the signature.
TEST(DmInitRecord, EveryFlippedByteIsRefused) {
    InitFixture f;
    for (std::size_t i = 0; i < f.payload.size(); ++i) {
        Bytes b = f.payload;
        b[i] ^= 0x01;
        auto r = parse_dm_init_response(b, f.bob.record.xid, "bob-phone-1", f.sender_key);
        ASSERT_FALSE(r) << "byte " << i;
    }
}

// Edits the decoded record and calls verify_dm_init_record directly. Messages are matched by
// prefix because the signature failures append a further message from the signature check.
TEST(DmInitRecord, CheckErrorTable) {
    InitFixture f;
    // Seed of a device other than Alice's, giving a well-formed signature made with the wrong key.
    const auto other_seed = test::seed32("mallory");
    struct Case {
        std::string name;
        std::function<DmInitRecord(DmInitRecord)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"version 2",
         [&](auto r) {
             // Re-signed, so the version check and not the signature is what fails.
             r.version = 2;
             return f.resigned(r);
         },
         "invalid envelope: unsupported chat v3 dm init version 2"},
        {"sender is recipient (checked before ids and signature)",
         [&](auto r) {
             // The device id is also made invalid and the signature dropped, so the expected
             // message shows the xid check runs before both.
             r.sender_xid = r.recipient_xid;
             r.sender_device_id = "";
             r.signature.reset();
             return r;
         },
         "invalid envelope: sender_xid and recipient_xid must differ"},
        {"bad sender device id",
         [&](auto r) {
             r.sender_device_id = "a b";
             return f.resigned(r);
         },
         "invalid envelope: device id must contain only ASCII letters, digits, '-', '_', or '.'"},
        {"unsigned",
         [&](auto r) {
             // A missing signature gives a bare message without the invalid envelope prefix.
             r.signature.reset();
             return r;
         },
         "invalid signature"},
        {"signed by another device",
         [&](auto r) {
             r.signature.reset();
             return sign_dm_init_record(r, other_seed);
         },
         "invalid envelope: signature invalid: "},
        {"room id altered after signing",
         [&](auto r) {
             // Not re-signed, so the stored signature no longer covers the changed room id.
             r.room_id[0] ^= 1;
             return r;
         },
         "invalid envelope: signature invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_dm_init_record(c.change(f.record), f.sender_key);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    }
    // A 32-byte key that is not a valid Edwards point fails while the key is parsed, before any
    // signature is checked.
    auto bad_key = verify_dm_init_record(f.record, test::Key32{2});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error().message(),
              "invalid envelope: bad sender device signing key: cannot decompress Edwards point");

    // parse_dm_init_response also matches the record against the expected inbox, first the
    // recipient xid, then the device id.
    auto other_xid = f.bob.record.xid;
    other_xid[0] ^= 1;
    auto wrong_inbox = parse_dm_init_response(f.payload, other_xid, "bob-phone-1", f.sender_key);
    ASSERT_FALSE(wrong_inbox);
    EXPECT_EQ(wrong_inbox.error().message(),
              "invalid envelope: recipient_xid does not match expected inbox");
    auto wrong_device =
        parse_dm_init_response(f.payload, f.bob.record.xid, "bob-tablet-1", f.sender_key);
    ASSERT_FALSE(wrong_device);
    EXPECT_EQ(wrong_device.error().message(),
              "invalid envelope: recipient_device_id does not match expected inbox");

    // Publishing returns the inbox topic paired with the payload bytes unchanged.
    auto published = prepare_dm_init_publish(f.record, f.sender_key);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->first, dm_init_topic(f.bob.record.xid, "bob-phone-1"));
    EXPECT_EQ(published->first,
              "chat/v3/inbox/" + velmora_test::hex(f.bob.record.xid) + "/bob-phone-1");
    EXPECT_EQ(published->second, f.payload);
}

// The accepted result names prekey 0 and the record's room id. Each failing case breaks one link
// between record and secrets. The one-time list must keep its size afterwards, so a refused init
// consumes no prekey.
TEST(DmInitRecord, AcceptanceErrorTable) {
    InitFixture f;
    auto ok = accept_dm_init_record(f.record, f.sender_key, f.phone_secrets());
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->one_time_prekey_id, std::optional<std::uint32_t>(0));
    EXPECT_EQ(ok->room_id, f.record.room_id);

    struct Case {
        std::string name;
        std::function<void(DmInitRecord&, RecipientDevicePrekeySecrets&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another recipient identity", [](auto&, auto& s) { s.xid[0] ^= 1; },
         "invalid envelope: dm init recipient_xid does not match local recipient"},
        {"another recipient device", [](auto&, auto& s) { s.device_id = "bob-tablet-1"; },
         "invalid envelope: dm init recipient_device_id does not match local recipient"},
        {"another signed prekey", [](auto&, auto& s) { s.signed_prekey_id = 8; },
         "invalid envelope: dm init signed prekey id does not match local prekey"},
        {"one-time prekey already used",
         [](auto&, auto& s) { s.one_time_prekey_secrets.erase(s.one_time_prekey_secrets.begin()); },
         "invalid envelope: dm init one-time prekey id 0 not found"},
        {"signed over a wrong room id",
         [&](auto& r, auto&) {
             // Re-signed, so the signature passes and only the room id derived from the shared
             // secret can disagree.
             r.room_id[0] ^= 1;
             r = f.resigned(r);
         },
         "invalid envelope: dm init room_id does not match derived shared secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = f.record;
        auto secrets = f.phone_secrets();
        c.change(record, secrets);
        // Measured after the change, so the entry the used-prekey case erases itself is not
        // counted as consumed.
        const auto ids = secrets.one_time_prekey_secrets.size();
        auto r = accept_dm_init_record(record, f.sender_key, secrets);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(secrets.one_time_prekey_secrets.size(), ids);
    }
}

// The recipient constructor compares the record's room id with the accepted result. The initiator
// constructor compares it with the room id derived from the shared secret it is given.
TEST(DmSession, ConstructorsRefuseARoomIdThatDoesNotMatch) {
    InitFixture f;
    auto accepted = accept_dm_init_record(f.record, f.sender_key, f.phone_secrets());
    ASSERT_TRUE(accepted);
    auto other = f.record;
    other.room_id[3] ^= 1;
    auto recipient = v3::session::DmSessionState::from_recipient(other, std::move(*accepted));
    ASSERT_FALSE(recipient);
    EXPECT_EQ(recipient.error().message(),
              "invalid envelope: accepted dm init room_id does not match record");

    // A secret from an unrelated seed cannot produce the record's room id.
    auto initiator = v3::session::DmSessionState::from_initiator(
        f.record, f.sender_key, SecretArray<32>(test::seed32("not the secret")));
    ASSERT_FALSE(initiator);
    EXPECT_EQ(initiator.error().message(),
              "invalid envelope: initiator shared secret does not match dm init room_id");
}

}  // namespace
}  // namespace velmora_crypto
