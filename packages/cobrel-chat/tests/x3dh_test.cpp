/*
 * Tests the X25519 function and the X3DH key agreement built on it. The X25519 test checks
 * published vectors, including those with an all-zero output. The X3DH tests use a fixed responder
 * device and a fixed initiator identity. They check that both sides derive the same secret and
 * room id, and that each initiation draws one fresh ephemeral. They also check that a bad prekey
 * bundle is refused before any random draw, and that the responder accepts low-order public keys.
 */
#include "velmora_crypto/x3dh.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "v3_support.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_crypto {
namespace {

using namespace velmora_crypto::x3dh;
using test::Key32;
using test::SeededRandom;
using velmora_test::hex;
using velmora_test::unhex;

// Parses a hex string into a 32-byte key, zero-filling any bytes the hex does not cover.
Key32 key32(std::string_view h) {
    auto v = unhex(h);
    Key32 out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// Responder side of one device: its secrets and the bundle it publishes.
struct Responder {
    test::DeviceSecrets secrets = test::make_device_secrets("bob", "bob-phone-1", {5});
    X3dhIdentity identity =
        X3dhIdentity::from_secrets(secrets.signing_seed, secrets.agreement_secret);
    // Builds the bundle from the device's own record, so it is always validly signed. When a
    // one-time prekey is included, it is the first one, which matches secrets.one_time[0] on the
    // responder side.
    X3dhPrekeyBundle bundle(bool with_one_time = true) const {
        auto record = test::device_record(secrets);
        X3dhPrekeyBundle b;
        b.signed_prekey_signature.assign(record.signed_prekey.signature.begin(),
                                         record.signed_prekey.signature.end());
        b.identity_agreement_key = record.agreement_key;
        b.signed_prekey = record.signed_prekey.key;
        b.identity_signing_key = record.signing_key;
        if (with_one_time) b.one_time_prekey = record.one_time_prekeys.front().key;
        return b;
    }
};

X3dhIdentity initiator() {
    auto d = test::make_device_secrets("alice", "alice-laptop", {});
    return X3dhIdentity::from_secrets(d.signing_seed, d.agreement_secret);
}

TEST(X25519, WycheproofRowsIncludingAllZeroOutputs) {
    auto shared = velmora_test::shared_root();
    // A missing vector directory fails the test rather than skipping it, so the check cannot pass
    // silently.
    if (!shared) FAIL() << "no published vectors beside the checkout";
    std::ifstream in(*shared / "vectors/wycheproof/x25519_test.json");
    ASSERT_TRUE(in);
    const auto doc = nlohmann::json::parse(in);
    int rows = 0, zeros = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const Key32 scalar = key32(t["private"].get<std::string>());
            Key32 u = key32(t["public"].get<std::string>());
            const std::string expected = t["shared"];
            EXPECT_EQ(hex(x25519(scalar, u).span()), expected);
            // The top bit of u is ignored.
            u[31] ^= 0x80;
            EXPECT_EQ(hex(x25519(scalar, u).span()), expected);
            ++rows;
            // A zero shared secret is the hex of 32 zero bytes, which is 64 '0' characters.
            if (expected == std::string(64, '0')) ++zeros;
        }
    }
    EXPECT_EQ(rows, 518);
    EXPECT_GE(zeros, 31);
}

TEST(X3dh, BothSidesAgreeWithAndWithoutOneTimePrekey) {
    Responder bob;
    const auto alice = initiator();
    for (bool with_otk : {true, false}) {
        // The generator is re-seeded on each pass, so draws() counts only this pass's initiation.
        SeededRandom rng(1);
        auto init = initiate(alice, bob.bundle(with_otk), rng);
        ASSERT_TRUE(init) << init.error().message();
        EXPECT_EQ(init->used_one_time_prekey, with_otk);
        // Exactly one draw is made, for the ephemeral key, whether or not a one-time prekey is
        // used.
        EXPECT_EQ(rng.draws(), 1);
        std::optional<std::span<const std::uint8_t, 32>> otk;
        // The responder passes the one-time secret only when the initiator used the one-time key,
        // mirroring the bundle choice.
        if (with_otk) otk = std::span<const std::uint8_t, 32>(bob.secrets.one_time[0].secret);
        auto resp = respond(bob.identity, bob.secrets.signed_prekey_secret, otk,
                            alice.agreement_public_key, init->ephemeral_public_key);
        ASSERT_TRUE(resp);
        EXPECT_EQ(hex(resp->span()), hex(init->shared_secret.span()));
        // The other side's view of the one-time prekey gives another secret, without error.
        auto mismatched = respond(bob.identity, bob.secrets.signed_prekey_secret,
                                  with_otk ? std::nullopt
                                           : std::optional<std::span<const std::uint8_t, 32>>(
                                                 bob.secrets.one_time[0].secret),
                                  alice.agreement_public_key, init->ephemeral_public_key);
        ASSERT_TRUE(mismatched);
        EXPECT_NE(hex(mismatched->span()), hex(init->shared_secret.span()));
        // The room id is derived from the secret, so both sides name the same room. It also
        // differs from the secret itself, so the secret is not exposed as the id.
        const auto room = derive_room_id(init->shared_secret.span());
        EXPECT_EQ(room, derive_room_id(resp->span()));
        EXPECT_NE(hex(room), hex(init->shared_secret.span()));
    }
}

TEST(X3dh, EveryInitiationDrawsAFreshEphemeral) {
    Responder bob;
    const auto alice = initiator();
    // No generator is passed here, so each call takes fresh randomness and the two ephemerals and
    // secrets must differ.
    auto a = initiate(alice, bob.bundle());
    auto b = initiate(alice, bob.bundle());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->ephemeral_public_key, b->ephemeral_public_key);
    EXPECT_NE(hex(a->shared_secret.span()), hex(b->shared_secret.span()));
}

TEST(X3dh, BundleChecksRunBeforeAnyRandomDraw) {
    Responder bob;
    const auto alice = initiator();
    const auto good = bob.bundle();
    struct Case {
        std::string name;
        X3dhPrekeyBundle bundle;
        std::string prefix;
    };
    std::vector<Case> cases;
    // The signatures are cut or padded away from 64 bytes. The result must fail as an invalid
    // signature, not as a failed verification.
    for (std::size_t size : {63u, 65u, 0u}) {
        Case c{"signature of " + std::to_string(size) + " bytes", bob.bundle(),
               "x3dh key agreement failed: invalid signature: "};
        c.bundle.signed_prekey_signature.resize(size);
        cases.push_back(std::move(c));
    }
    {
        Case c{"signature by another key", bob.bundle(),
               "x3dh key agreement failed: signed prekey signature verification failed"};
        const auto other = test::seed32("mallory");
        // A well-formed signature over the right prekey, but made by a key other than the bundle's
        // signing key.
        const auto sig = test::ed25519_sig(other, c.bundle.signed_prekey);
        c.bundle.signed_prekey_signature.assign(sig.begin(), sig.end());
        cases.push_back(std::move(c));
    }
    {
        Case c{"signature over other bytes", bob.bundle(),
               "x3dh key agreement failed: signed prekey signature verification failed"};
        // Changing one prekey byte leaves the signature valid in form but over different bytes.
        c.bundle.signed_prekey[0] ^= 1;
        cases.push_back(std::move(c));
    }
    {
        // y = 2 has no x on the curve.
        Case c{"signing key that does not decode", bob.bundle(),
               "x3dh key agreement failed: invalid verifying key: "};
        c.bundle.identity_signing_key = Key32{2};
        cases.push_back(std::move(c));
    }
    // Every single-bit flip of the signature is refused.
    for (std::size_t bit = 0; bit < 512; ++bit) {
        Case c{"flipped bit " + std::to_string(bit), good,
               "x3dh key agreement failed: signed prekey signature verification failed"};
        c.bundle.signed_prekey_signature[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        cases.push_back(std::move(c));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeededRandom rng(9);
        auto result = initiate(alice, c.bundle, rng);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ChatError::Kind::X3dhFailed);
        EXPECT_TRUE(result.error().message().starts_with(c.prefix)) << result.error().message();
        // Zero draws shows that every bundle check runs before the ephemeral is generated, so a
        // refused bundle consumes no randomness.
        EXPECT_EQ(rng.draws(), 0);
    }
}

TEST(X3dh, RespondAcceptsLowOrderInitiatorKeys) {
    // The responder checks no key: small-order points give all-zero DH terms, not errors.
    Responder bob;
    const std::vector<std::string> low_order = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const auto& u : low_order) {
        SCOPED_TRACE(u);
        const Key32 k = key32(u);
        // The same low-order point serves as both the initiator's identity key and its ephemeral
        // key, and no one-time prekey is used.
        auto secret = respond(bob.identity, bob.secrets.signed_prekey_secret, std::nullopt, k, k);
        ASSERT_TRUE(secret);
        const Key32 zero{};
        // The expected result is the secret derived from zero DH terms, so matching it shows each
        // term came out zero rather than raising an error.
        auto expected = derive_shared_secret(zero, zero, zero, std::nullopt);
        EXPECT_EQ(hex(secret->span()), hex(expected->span()));
    }
}

}  // namespace
}  // namespace velmora_crypto
