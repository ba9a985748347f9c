// Keys that do not decode and keys that decode to odd points, through every record that
// checks an Ed25519 signature: each keeps "does not decode" apart from "does not verify".
#include <gtest/gtest.h>

#include "v3_support.hpp"
#include "velmora_crypto/v3/dm.hpp"
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/v3/message.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::v3;
using test::Key32;

// Expands a hex string into a 32-byte key; every row below supplies 64 hex digits, so the copy
// fills the whole array.
Key32 key(std::string_view h) {
    auto v = velmora_test::unhex(h);
    Key32 k{};
    std::copy(v.begin(), v.end(), k.begin());
    return k;
}

// One key under test; decodes tells whether the 32 bytes decompress to an Edwards point, and that
// picks which expected error the row gets.
struct Row {
    std::string name;
    Key32 key;
    bool decodes;
};

// Four rows decode (identity, a small-order point, a mixed-order key and a non-canonical y) and
// the last does not, so each test reaches both error branches.
std::vector<Row> rows() {
    return {
        {"identity point", key("0100000000000000000000000000000000000000000000000000000000000000"),
         true},
        {"order-8 point", key("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
         true},
        {"mixed-order key of speccheck case 3",
         key("cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d"), true},
        {"non-canonical y = p",
         key("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), true},
        {"y = 2 has no x", key("0200000000000000000000000000000000000000000000000000000000000000"),
         false},
    };
}

// In identity records, a decodable key must reach signature checking and fail there, and an
// undecodable one must fail at key decoding. Both the device key and the record's own signing key
// are checked.
TEST(KeyClassification, DeviceKeysInIdentityRecords) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        auto bob = test::bob();
        // The first device keeps its signed prekey signature, so only the replaced key's
        // classification decides which message comes back.
        bob.record.devices[0].signing_key = row.key;
        auto r = identity::verify_device_prekeys(bob.record);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  row.decodes ? "invalid envelope: signed prekey signature invalid for device "
                                "bob-phone-1"
                              : "invalid dCBOR encoding: bad device key: cannot decompress "
                                "Edwards point");

        bob.record.signing_public_key = row.key;
        auto self = identity::verify_identity_self_signature(bob.record);
        EXPECT_EQ(self.outcome, identity::SignatureCheck::Outcome::failed);
        // starts_with is used because the failure text continues with detail after the fixed
        // prefix.
        EXPECT_TRUE(self.failure.starts_with(row.decodes ? "signature invalid: "
                                                         : "bad signing public key: "))
            << self.failure;
    }
}

// The init and the message are produced once with Alice's real key. Each row then verifies them
// against the row key in place of the sender's device key.
TEST(KeyClassification, SenderKeysOfInitsMessagesAndBundles) {
    auto alice = test::alice();
    auto bob = test::bob();
    v3::engine::ChatV3DmEngine a{test::local_device(alice, 0)};
    auto inits = a.start_dm_fanout(bob.record, std::vector<std::string>{"bob-phone-1"}, 1, 2);
    ASSERT_TRUE(inits);
    auto msgs = a.encrypt_dm_fanout(bob.record.xid, test::text_bytes("x"), 1, 2);
    ASSERT_TRUE(msgs);
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const std::string prefix = row.decodes
                                       ? "invalid envelope: signature invalid: "
                                       : "invalid envelope: bad sender device signing key: ";
        auto init = dm::verify_dm_init_record((*inits)[0].record, row.key);
        ASSERT_FALSE(init);
        EXPECT_TRUE(init.error().message().starts_with(prefix)) << init.error().message();
        auto sig = message::verify_dm_message_signature(msgs->front().record, row.key);
        EXPECT_EQ(sig.outcome, identity::SignatureCheck::Outcome::failed);
        // The message check's failure string lacks the envelope prefix, so it is added here to
        // compare against the same prefix as the init record.
        EXPECT_TRUE(("invalid envelope: " + sig.failure).starts_with(prefix)) << sig.failure;

        // A fresh bundle is built for each row, since its identity signing key is overwritten
        // below.
        auto bundle = identity::x3dh_prekey_bundle_for_device(bob.record, "bob-phone-1");
        ASSERT_TRUE(bundle);
        bundle->identity_signing_key = row.key;
        // Initiation must refuse the bundle. A decodable wrong key fails the prekey signature
        // check, and an undecodable one fails as a verifying key.
        auto x = x3dh::initiate(
            x3dh::X3dhIdentity::from_secrets(test::seed32("s"), test::seed32("a")), *bundle);
        ASSERT_FALSE(x);
        EXPECT_EQ(x.error().message(),
                  row.decodes ? "x3dh key agreement failed: signed prekey signature verification "
                                "failed"
                              : "x3dh key agreement failed: invalid verifying key: cannot "
                                "decompress Edwards point");
    }
}

}  // namespace
}  // namespace velmora_crypto
