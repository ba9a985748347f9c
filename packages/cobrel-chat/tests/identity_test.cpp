/*
 * Tests chat v3 identity records end to end: dCBOR round-trip and publish path, xid derivation,
 * byte-flip rejection, decode errors, device-id rules, signature and binding verification,
 * freshness against a fixed clock, candidate selection, and X3DH prekey bundles. Records come from
 * the test::bob() fixture. Tests that change a record call sign_identity_record or
 * test::sign_identity afterwards so that only the intended check can fail. Parsing and
 * verification take the expected account as a 32-byte span from account_of.
 */
#include "velmora_crypto/v3/identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "v3_support.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3::identity;
using test::Bytes;
using velmora_test::hex;

// Fixed clock for the freshness and selection checks. Times equal to it count as already expired.
constexpr std::uint64_t kNow = 5000;

// Builds a fixed-extent 32-byte view over account_id without copying. It assumes the vector holds
// at least 32 bytes, which holds for the fixture.
std::span<const std::uint8_t, 32> account_of(const test::TestIdentity& id) {
    return std::span<const std::uint8_t, 32>(id.record.account_id.data(), 32);
}

TEST(IdentityRecord, RoundTripKeepsEveryFieldAndTheCanonicalBytes) {
    const auto bob = test::bob();
    const Bytes bytes = bob.record.to_cbor_data();
    auto decoded = ChatIdentityRecord::from_cbor_data(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, bob.record);
    EXPECT_EQ(decoded->to_cbor_data(), bytes);
    // 0xa8 and 0xa7 are CBOR map heads for eight and seven entries. The signed bytes are the
    // record without the self-signature key.
    EXPECT_EQ(bytes[0], 0xa8);  // eight keys with the self-signature
    EXPECT_EQ(bob.record.signed_bytes()[0], 0xa7);

    auto unsigned_record = bob.record;
    unsigned_record.self_signature.reset();
    // A record with no self-signature still round-trips, with the optional field coming back
    // empty.
    auto again = ChatIdentityRecord::from_cbor_data(unsigned_record.to_cbor_data());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->self_signature);
    EXPECT_EQ(*again, unsigned_record);

    auto parsed = parse_identity_response(bytes, account_of(bob));
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto published = prepare_identity_publish(bob.record, account_of(bob));
    ASSERT_TRUE(published);
    // The publish key is the prefix followed by the lowercase hex of account_id, and the value is
    // the same canonical bytes that were parsed.
    EXPECT_EQ(published->first, "chat/v3/identity/" + hex(bob.record.account_id));
    EXPECT_EQ(published->second, bytes);
}

TEST(IdentityRecord, XidIsTheHashOfTheTaggedKey) {
    // SHA-256 of d9 9c 56 82 02 58 20 || 32 zero bytes, computed independently by libsodium.
    const std::array<std::uint8_t, 32> key{};
    Bytes preimage{0xd9, 0x9c, 0x56, 0x82, 0x02, 0x58, 0x20};
    // The preimage is the seven prefix bytes followed by the 32-byte key. resize zero-fills to 39
    // bytes, matching the all-zero key.
    preimage.resize(39, 0);
    std::array<std::uint8_t, 32> expected;
    crypto_hash_sha256(expected.data(), preimage.data(), preimage.size());
    EXPECT_EQ(derive_xid_from_ed25519_public_key(key), expected);
    // The binding payload is a dCBOR map of five keys starting with the domain text.
    const auto payload = account_binding_payload("bob", Bytes(32, 1), key, key);
    EXPECT_EQ(payload[0], 0xa5);
    EXPECT_EQ(payload[1], 0x00);
    // 0x77 is the CBOR head for a 23-byte text string (0x60 + 23).
    EXPECT_EQ(payload[2], 0x77);  // text of 23 bytes
}

TEST(IdentityRecord, EveryFlippedByteIsRefused) {
    const auto bob = test::bob();
    const Bytes bytes = bob.record.to_cbor_data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Both the lowest and the highest bit of every byte are flipped, so changes to length
        // heads and to payload bits are both covered. parse_identity_response must refuse every
        // variant.
        for (std::uint8_t mask : {0x01, 0x80}) {
            Bytes b = bytes;
            b[i] ^= mask;
            auto r = parse_identity_response(b, account_of(bob));
            ASSERT_FALSE(r) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST(IdentityRecord, DecodeErrorTable) {
    namespace cbor = velmora_dcbor;
    const auto bob = test::bob();
    auto decoded_map = [&] {
        // Each helper re-decodes fresh bytes, so every case starts from an unmodified map.
        return std::get<cbor::Map>(cbor::decode(bob.record.to_cbor_data())->data);
    };
    auto with = [&](std::uint64_t key, cbor::Value v) {
        auto m = decoded_map();
        for (auto& e : m)
            if (e.key == cbor::Value::uint(key)) e.value = v;
        return cbor::encode(cbor::Value::map(std::move(m)));
    };
    auto without = [&](std::uint64_t key) {
        auto m = decoded_map();
        std::erase_if(m, [&](const cbor::Entry& e) { return e.key == cbor::Value::uint(key); });
        return cbor::encode(cbor::Value::map(std::move(m)));
    };
    auto device_with = [&](std::uint64_t key, cbor::Value v) {
        auto m = decoded_map();
        // m[5] is key 5 (devices) because the decoded map is in canonical order. The edit targets
        // the first device's map only.
        auto& devices = std::get<cbor::Array>(m[5].value.data);
        for (auto& e : std::get<cbor::Map>(devices[0].data))
            if (e.key == cbor::Value::uint(key)) e.value = v;
        return cbor::encode(cbor::Value::map(std::move(m)));
    };
    auto binding = [&](std::uint64_t scheme) {
        // Empty key and signature bytes are enough here, because the scheme check rejects the
        // binding before they are read.
        return with(6, cbor::Value::map({cbor::entry(0, cbor::Value::uint(scheme)),
                                         cbor::entry(1, cbor::Value::bytes(Bytes{})),
                                         cbor::entry(2, cbor::Value::bytes(Bytes{}))}));
    };
    Bytes truncated = bob.record.to_cbor_data();
    truncated.pop_back();
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"not a map", cbor::encode(cbor::Value::uint(3)),
         "invalid dCBOR encoding: the decoded CBOR value was not the expected type"},
        {"truncated", truncated, "invalid dCBOR encoding: early end of CBOR data"},
        {"xid of 31 bytes", with(3, cbor::Value::bytes(Bytes(31))),
         "invalid dCBOR encoding: xid must be 32 bytes, got 31"},
        {"signing key of 33 bytes", with(4, cbor::Value::bytes(Bytes(33))),
         "invalid dCBOR encoding: signing_public_key must be 32 bytes, got 33"},
        {"self-signature of 63 bytes", with(7, cbor::Value::bytes(Bytes(63))),
         "invalid dCBOR encoding: self_signature must be 64 bytes, got 63"},
        {"no devices key", without(5), "invalid dCBOR encoding: missing CBOR map key"},
        {"no binding key", without(6), "invalid dCBOR encoding: missing CBOR map key"},
        {"username not text", with(1, cbor::Value::bytes(Bytes(3))),
         "invalid dCBOR encoding: the decoded CBOR value was not the expected type"},
        {"binding scheme 1", binding(1),
         "invalid dCBOR encoding: unsupported account binding scheme 1"},
        {"device signing key of 31 bytes", device_with(1, cbor::Value::bytes(Bytes(31))),
         "invalid dCBOR encoding: device signing key must be 32 bytes, got 31"},
        {"agreement key of 31 bytes", device_with(2, cbor::Value::bytes(Bytes(31))),
         "invalid dCBOR encoding: agreement key must be 32 bytes, got 31"},
        {"one-time prekey id of 2^32",
         device_with(4, cbor::Value::array(
                            {cbor::Value::map({cbor::entry(0, cbor::Value::uint(1ull << 32)),
                                               cbor::entry(1, cbor::Value::bytes(Bytes(32)))})})),
         "invalid dCBOR encoding: the CBOR numeric value could not be represented in the "
         "specified numeric type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ChatIdentityRecord::from_cbor_data(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // An unknown key is ignored on decode and dropped on encode.
    auto m = decoded_map();
    // Key 9 sorts after the last key (7), so the map stays canonical. Re-encoding omits the key
    // and reproduces the fixture's bytes exactly.
    m.push_back(cbor::entry(9, cbor::Value::uint(1)));
    auto extra = ChatIdentityRecord::from_cbor_data(cbor::encode(cbor::Value::map(std::move(m))));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->to_cbor_data(), bob.record.to_cbor_data());
}

TEST(IdentityRecord, DeviceIdRule) {
    struct Case {
        std::string id;
        std::string message;  // empty: accepted
    };
    const std::string charset =
        "invalid envelope: device id must contain only ASCII letters, "
        "digits, '-', '_', or '.'";
    // Accepted ids are 1 to 128 bytes of ASCII letters, digits, '-', '_' or '.'. Both 129-byte ids
    // report length rather than charset, so the length check runs first. The third rejected id
    // contains non-ASCII bytes.
    const std::vector<Case> cases = {
        {"a", ""},
        {std::string(128, 'x'), ""},
        {"Phone-1_b.2", ""},
        {"", "invalid envelope: device id must not be empty"},
        {std::string(129, 'x'), "invalid envelope: device id exceeds 128 bytes"},
        {std::string(129, ' '), "invalid envelope: device id exceeds 128 bytes"},
        {"my phone", charset},
        {"t\xc3\xa9l", charset},
        {"a/b", charset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = validate_device_id(c.id);
        if (c.message.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(IdentityRecord, VerificationErrorTable) {
    const auto bob = test::bob();
    struct Case {
        std::string name;
        std::function<void(test::TestIdentity&)> change;
        std::string message;
    };
    // Re-signing after each change keeps the self-signature valid, so the failure comes from the
    // altered field rather than from the outer signature.
    auto resign = [](test::TestIdentity& id) {
        id.record = sign_identity_record(id.record, id.identity_seed);
    };
    const std::vector<Case> cases = {
        {"version 2",
         [&](auto& id) {
             id.record.version = 2;
             resign(id);
         },
         "invalid envelope: unsupported chat v3 identity version 2"},
        {"other account",
         [&](auto& id) {
             id.record.account_id[0] ^= 1;
             resign(id);
         },
         "invalid envelope: account_id does not match expected account"},
        {"signing key changed",
         [&](auto& id) {
             id.record.signing_public_key = test::ed25519_pub(test::seed32("x"));
             resign(id);
         },
         "invalid envelope: xid does not match signing_public_key"},
        {"username changed after the binding",
         [&](auto& id) {
             id.record.username = "bobby";
             resign(id);
         },
         "invalid envelope: account binding payload does not match identity record"},
        {"binding signature of 63 bytes",
         [&](auto& id) {
             id.record.account_binding.signature.pop_back();
             resign(id);
         },
         "invalid dCBOR encoding: account binding signature must be 64 bytes, got 63"},
        {"binding signature without its marker",
         [&](auto& id) {
             // Clearing the top bit of the last byte makes the binding signature unreadable as
             // sr25519, which is reported as an encoding error rather than a failed verification.
             id.record.account_binding.signature[63] &= 0x7f;
             resign(id);
         },
         "invalid dCBOR encoding: invalid sr25519 signature"},
        {"binding signature over other bytes",
         [&](auto& id) {
             // Flipping the first byte keeps the signature well-formed but wrong, so it fails as a
             // plain invalid signature.
             id.record.account_binding.signature[0] ^= 1;
             resign(id);
         },
         "invalid signature"},
        {"no devices",
         [&](auto& id) {
             id.record.devices.clear();
             resign(id);
         },
         "invalid envelope: identity record must contain at least one device"},
        {"duplicate device",
         [&](auto& id) {
             id.record.devices[1].device_id = "bob-phone-1";
             resign(id);
         },
         "invalid envelope: duplicate device id bob-phone-1"},
        {"bad device id",
         [&](auto& id) {
             id.record.devices[1].device_id = "bob tablet";
             resign(id);
         },
         "invalid envelope: device id must contain only ASCII letters, digits, '-', '_', or '.'"},
        {"device key that does not decode",
         [&](auto& id) {
             // The two-byte key here does not decode as a device key, so the expected text is only
             // a prefix.
             id.record.devices[0].signing_key = test::Key32{2};
             resign(id);
         },
         "invalid dCBOR encoding: bad device key: "},
        {"signed prekey signature",
         [&](auto& id) {
             id.record.devices[1].signed_prekey.key[5] ^= 1;
             resign(id);
         },
         "invalid envelope: signed prekey signature invalid for device bob-tablet-1"},
        {"no self-signature", [&](auto& id) { id.record.self_signature.reset(); },
         "invalid signature"},
        {"self-signature over other bytes", [&](auto& id) { id.record.devices[0].created_at += 1; },
         "invalid envelope: signature invalid: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = bob;
        c.change(id);
        auto r = verify_identity_record(id.record, account_of(bob));
        ASSERT_FALSE(r);
        // A prefix match allows detail appended by lower layers. The bare "invalid signature" kind
        // is also checked for an exact match so that no suffix slips in.
        EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
        if (c.message == "invalid signature") {
            EXPECT_EQ(r.error().message(), c.message);
        }
    }

    // An account id that is no ristretto point, bound consistently, fails on the key itself.
    auto odd = bob;
    odd.record.account_id.assign(32, 0xff);
    // The binding payload is rebuilt for the 0xff account so that the payload-match check passes.
    // Verification therefore reaches the account key itself and rejects it as not a valid sr25519
    // public key.
    odd.record.account_binding.payload = account_binding_payload(
        odd.record.username, odd.record.account_id, odd.record.xid, odd.record.signing_public_key);
    resign(odd);
    auto r = verify_identity_record(odd.record, account_of(odd));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid dCBOR encoding: invalid sr25519 public key");
}

TEST(IdentityRecord, FreshnessTable) {
    struct Case {
        std::string name;
        std::function<void(ChatIdentityRecord&)> change;
        std::string message;  // empty: fresh
    };
    const std::vector<Case> cases = {
        {"fresh", [](auto&) {}, ""},
        {"created in the future", [](auto& r) { r.devices[0].created_at = kNow + 10; }, ""},
        {"device created at its expiry",
         [](auto& r) { r.devices[1].created_at = r.devices[1].expires_at = kNow - 1; },
         "invalid envelope: device bob-tablet-1 created_at must be before expires_at"},
        {"device expiring now", [](auto& r) { r.devices[0].expires_at = kNow; },
         "invalid envelope: device bob-phone-1 expired"},
        {"signed prekey order",
         [](auto& r) {
             r.devices[0].signed_prekey.created_at = r.devices[0].signed_prekey.expires_at;
         },
         "invalid envelope: signed prekey 7 for device bob-phone-1 created_at must be before "
         "expires_at"},
        {"signed prekey expired", [](auto& r) { r.devices[0].signed_prekey.expires_at = kNow; },
         "invalid envelope: signed prekey 7 for device bob-phone-1 expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = test::bob().record;
        c.change(record);
        auto r = verify_identity_freshness(record, kNow);
        if (c.message.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(IdentityRecord, SelectionPrefersTheFreshestValidCandidate) {
    auto bob = test::bob();
    const auto account = bob.account_id();
    auto expired = bob;
    // Expiring every device and signed prekey one second before kNow makes this candidate fail
    // freshness while still verifying.
    for (auto& d : expired.record.devices)
        d.expires_at = d.signed_prekey.expires_at = kNow - 1;
    test::sign_identity(expired);
    auto newer = bob;
    for (auto& d : newer.record.devices)
        d.created_at = 2000;
    test::sign_identity(newer);

    // The indices are: 0 garbage, 1 expired, 2 bob, 3 newer (created 2000), 4 bob again. Only 0
    // and 1 are invalid and listed as ignored. Valid losers 2 and 4 are not listed, and 3 wins on
    // latest creation.
    const std::vector<Bytes> candidates = {test::text_bytes("garbage"),
                                           expired.record.to_cbor_data(), bob.record.to_cbor_data(),
                                           newer.record.to_cbor_data(), bob.record.to_cbor_data()};
    auto selected = select_identity_record(candidates, account, kNow);
    ASSERT_TRUE(selected) << selected.error().message();
    EXPECT_EQ(selected->index, 3u);
    EXPECT_EQ(selected->record, newer.record);
    EXPECT_EQ(selected->summary.latest_creation, 2000u);
    // 100000 is the earliest device or prekey expiry in the fixture, carried over unchanged to the
    // newer candidate.
    EXPECT_EQ(selected->summary.earliest_expiry, 100000u);
    EXPECT_EQ(selected->summary.device_ids,
              (std::vector<std::string>{"bob-phone-1", "bob-tablet-1"}));
    ASSERT_EQ(selected->ignored.size(), 2u);
    EXPECT_EQ(selected->ignored[0].index, 0u);
    EXPECT_TRUE(selected->ignored[0].reason.starts_with("invalid dCBOR encoding: "));
    EXPECT_EQ(selected->ignored[1].index, 1u);
    EXPECT_EQ(selected->ignored[1].reason, "invalid envelope: device bob-phone-1 expired");

    // Equal times: the greater canonical bytes win; a full tie keeps the earlier candidate.
    auto twin = bob;
    // Removing one one-time prekey keeps every timestamp equal but changes the bytes, so the byte
    // comparison alone decides. The second copy of bob at index 2 ties with index 0 exactly, and
    // the earlier one is kept.
    twin.record.devices[0].one_time_prekeys.pop_back();
    test::sign_identity(twin);
    const bool twin_greater = twin.record.to_cbor_data() > bob.record.to_cbor_data();
    const std::vector<Bytes> pair = {bob.record.to_cbor_data(), twin.record.to_cbor_data(),
                                     bob.record.to_cbor_data()};
    auto tie = select_identity_record(pair, account, kNow);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->index, twin_greater ? 1u : 0u);

    // An empty candidate list gives the same error as a list where every candidate is invalid.
    auto none = select_identity_record(std::vector<Bytes>{}, account, kNow);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "invalid envelope: no valid chat v3 identity candidates");
}

TEST(IdentityRecord, PrekeyBundleOffersTheFirstOneTimePrekey) {
    auto bob = test::bob();
    auto bundle = x3dh_prekey_bundle_for_device(bob.record, "bob-tablet-1");
    ASSERT_TRUE(bundle);
    // The bundle offers the first one-time prekey of the named device and its signed prekey.
    EXPECT_EQ(bundle->one_time_prekey, bob.record.devices[1].one_time_prekeys[0].key);
    EXPECT_EQ(bundle->signed_prekey, bob.record.devices[1].signed_prekey.key);
    bob.record.devices[1].one_time_prekeys.clear();
    bundle = x3dh_prekey_bundle_for_device(bob.record, "bob-tablet-1");
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->one_time_prekey);
    // Device lookup is by exact id, so "bob-tablet" does not match "bob-tablet-1".
    auto missing = x3dh_prekey_bundle_for_device(bob.record, "bob-tablet");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "invalid envelope: device bob-tablet not found");
}

}  // namespace
}  // namespace velmora_crypto
