/*
 * Seeded labels are hashed into 32-byte keys, turned into per-device secrets, then into public
 * device records. These are gathered into an identity record whose account binding and
 * self-signature are computed last. `local_device` copies one device's secrets into the engine's
 * local device, taking the xid from the signed record. `SessionPair` builds one engine per side
 * from those devices and runs a single DM init from Alice's laptop to Bob's phone in its
 * constructor. The two random sources plug into the shared `RandomSource` interface: one yields a
 * fresh reproducible stream per draw, the other repeats itself.
 */
#pragma once
// Test fixtures of the third generation: deterministic random sources, identities with
// devices and their local secrets, built from seeds so every run sees the same keys.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmora_crypto/v3/identity.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_crypto::test {

using Key32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

// A ChaCha20 stream from a seed: the same bytes every run. Counts its draws.
class SeededRandom final : public velmora_secret::RandomSource {
  public:
    // All 32 key bytes take the seed value, so different seeds differ in every byte before the
    // counter is mixed in.
    explicit SeededRandom(std::uint8_t seed) { seed_.fill(seed); }
    // Each call is one draw, whatever its size. The counter rises first, so the first draw uses 1.
    // Its eight little-endian bytes are XORed into the first eight key bytes, giving a distinct
    // key per draw. Two draws of the same length therefore never repeat, and the sequence is the
    // same on every run.
    void fill(std::span<std::uint8_t> out) override {
        ++draws_;
        ++counter_;
        std::array<std::uint8_t, 32> s = seed_;
        for (int i = 0; i < 8; ++i)
            s[i] ^= static_cast<std::uint8_t>(counter_ >> (8 * i));
        randombytes_buf_deterministic(out.data(), out.size(), s.data());
    }
    int draws() const { return draws_; }

  private:
    std::array<std::uint8_t, 32> seed_{};
    std::uint64_t counter_ = 0;
    int draws_ = 0;
};

// Always the same bytes: the stuck source that must never reach a cipher twice.
class StuckRandom final : public velmora_secret::RandomSource {
  public:
    // Every call writes 0x42 into every byte, so each key, nonce and ephemeral drawn from it is
    // identical on every call.
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out)
            b = 0x42;
    }
};

// An unkeyed 32-byte BLAKE2b hash of the label: the same label always gives the same key, and the
// label is the only input.
inline Key32 seed32(std::string_view label) {
    Key32 out;
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const std::uint8_t*>(label.data()),
                       label.size(), nullptr, 0);
    return out;
}

// The X25519 public key of `secret`, computed by scalar multiplication of the base point.
inline Key32 x25519_pub(const Key32& secret) {
    Key32 out;
    crypto_scalarmult_curve25519_base(out.data(), secret.data());
    return out;
}

// The secret half of the pair is discarded; only the public key derived from the seed is returned.
inline Key32 ed25519_pub(const Key32& seed) {
    Key32 pk;
    std::array<std::uint8_t, 64> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return pk;
}

// The key pair is derived again from the seed on each call, then a detached 64-byte signature over
// `m` is made.
inline std::array<std::uint8_t, 64> ed25519_sig(const Key32& seed,
                                                std::span<const std::uint8_t> m) {
    Key32 pk;
    std::array<std::uint8_t, 64> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    std::array<std::uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), sk.data());
    return sig;
}

struct OneTimeSecret {
    std::uint32_t id;
    Key32 secret;
};

// One device of a test identity with every secret its engine needs.
struct DeviceSecrets {
    std::string device_id;
    Key32 signing_seed;
    Key32 agreement_secret;
    Key32 signed_prekey_secret;
    std::uint32_t signed_prekey_id;
    std::vector<OneTimeSecret> one_time;
};

struct TestIdentity {
    std::string name;
    Key32 account_mini;  // sr25519 mini secret of the account
    Key32 identity_seed;
    std::vector<DeviceSecrets> devices;
    v3::identity::ChatIdentityRecord record;  // signed

    // Derived again from the sr25519 mini secret on each call, not stored.
    Key32 account_id() const {
        return velmora_sr25519::Keypair::from_mini_secret(account_mini).public_key();
    }
};

// Every secret is hashed from "owner/device/purpose", and one-time secrets add "/otk/<id>". The
// same owner and device id always give the same keys, and the same device id under another owner
// gives different ones. The signed prekey id defaults to 7.
inline DeviceSecrets make_device_secrets(const std::string& owner, const std::string& device_id,
                                         std::vector<std::uint32_t> one_time_ids,
                                         std::uint32_t signed_prekey_id = 7) {
    DeviceSecrets d;
    d.device_id = device_id;
    d.signing_seed = seed32(owner + "/" + device_id + "/signing");
    d.agreement_secret = seed32(owner + "/" + device_id + "/agreement");
    d.signed_prekey_secret = seed32(owner + "/" + device_id + "/spk");
    d.signed_prekey_id = signed_prekey_id;
    for (auto id : one_time_ids)
        d.one_time.push_back({id, seed32(owner + "/" + device_id + "/otk/" + std::to_string(id))});
    return d;
}

// Only public keys go into the record. The signed prekey's signature is made with the device
// signing seed over its 32 public bytes, and the prekey and device share the same created and
// expires times.
inline v3::identity::DeviceRecord device_record(const DeviceSecrets& s,
                                                std::uint64_t created = 1000,
                                                std::uint64_t expires = 100000) {
    v3::identity::DeviceRecord d;
    d.device_id = s.device_id;
    d.signing_key = ed25519_pub(s.signing_seed);
    d.agreement_key = x25519_pub(s.agreement_secret);
    d.signed_prekey.id = s.signed_prekey_id;
    d.signed_prekey.key = x25519_pub(s.signed_prekey_secret);
    d.signed_prekey.signature = ed25519_sig(s.signing_seed, d.signed_prekey.key);
    d.signed_prekey.created_at = created;
    d.signed_prekey.expires_at = expires;
    for (const auto& o : s.one_time)
        d.one_time_prekeys.push_back({o.id, x25519_pub(o.secret)});
    d.created_at = created;
    d.expires_at = expires;
    return d;
}

// A record whose binding and self-signature verify, over the devices as they are now.
inline void sign_identity(TestIdentity& id) {
    using namespace v3::identity;
    // Every field the binding covers is set before the payload is built. The payload covers
    // username, account id, xid and signing key, so changing any of them afterwards requires
    // signing again.
    auto& r = id.record;
    auto account = velmora_sr25519::Keypair::from_mini_secret(id.account_mini);
    r.version = 3;
    r.username = id.name;
    r.account_id.assign(account.public_key().begin(), account.public_key().end());
    r.signing_public_key = ed25519_pub(id.identity_seed);
    r.xid = derive_xid_from_ed25519_public_key(r.signing_public_key);
    r.account_binding.payload =
        account_binding_payload(r.username, r.account_id, r.xid, r.signing_public_key);
    // The account signs the binding with the sr25519 context "substrate".
    const auto sig = account.sign(r.account_binding.payload, "substrate");
    r.account_binding.signature.assign(sig.begin(), sig.end());
    // The old self-signature is cleared before the record is passed to `sign_identity_record`,
    // which returns the record that replaces `r`.
    r.self_signature.reset();
    r = sign_identity_record(r, id.identity_seed);
}

// Account and identity seeds hash from the name alone, so two identities with one name share those
// keys. Device records are built before `sign_identity`, so the signature covers them.
inline TestIdentity make_identity(const std::string& name, std::vector<DeviceSecrets> devices) {
    TestIdentity id;
    id.name = name;
    id.account_mini = seed32(name + "/account");
    id.identity_seed = seed32(name + "/identity");
    id.devices = std::move(devices);
    for (const auto& d : id.devices)
        id.record.devices.push_back(device_record(d));
    sign_identity(id);
    return id;
}

// Alice with one device; Bob with a phone and a tablet, each with two one-time prekeys.
inline TestIdentity alice() {
    return make_identity("alice", {make_device_secrets("alice", "alice-laptop", {1, 2})});
}
// Bob's phone carries one-time prekey id 0 as well as 11.
inline TestIdentity bob() {
    return make_identity("bob", {make_device_secrets("bob", "bob-phone-1", {0, 11}),
                                 make_device_secrets("bob", "bob-tablet-1", {20, 21})});
}

}  // namespace velmora_crypto::test

#include "velmora_crypto/v3/engine.hpp"

namespace velmora_crypto::test {

// `at` throws for an index past the devices. The xid is copied from the record, so the identity
// must already be signed, as `make_identity` ensures.
inline v3::engine::ChatV3LocalDevice local_device(const TestIdentity& id, std::size_t index) {
    const auto& s = id.devices.at(index);
    v3::engine::ChatV3LocalDevice d;
    d.device_id = s.device_id;
    for (const auto& o : s.one_time)
        d.one_time_prekey_secrets.push_back({velmora_secret::SecretArray<32>(o.secret), o.id});
    d.xid = id.record.xid;
    d.signing_seed = velmora_secret::SecretArray<32>(s.signing_seed);
    d.signing_public_key = ed25519_pub(s.signing_seed);
    d.agreement_secret = velmora_secret::SecretArray<32>(s.agreement_secret);
    d.signed_prekey_secret = velmora_secret::SecretArray<32>(s.signed_prekey_secret);
    d.signed_prekey_id = s.signed_prekey_id;
    return d;
}

// Ids come in the engine's current order, which lets tests see which one-time prekeys remain after
// an init is accepted.
inline std::vector<std::uint32_t> one_time_ids(const v3::engine::ChatV3DmEngine& e) {
    std::vector<std::uint32_t> ids;
    for (const auto& o : e.local_device().one_time_prekey_secrets)
        ids.push_back(o.id);
    return ids;
}

// The stored form of every session: "state unchanged" compares these bytes.
inline std::vector<Bytes> snapshot(const v3::engine::ChatV3DmEngine& e) {
    // Each exported state is moved out of the temporary export rather than copied.
    std::vector<Bytes> out;
    for (auto& s : e.export_dm_sessions())
        out.push_back(std::move(s.state));
    return out;
}

// The raw characters with no terminator: an empty view gives an empty vector.
inline Bytes text_bytes(std::string_view t) {
    return Bytes(t.begin(), t.end());
}

// Alice's laptop and Bob's phone after one init (created at 7), as their engines hold them.
struct SessionPair {
    // Members are built in declaration order, so both identities exist before the engines and
    // seeds that read them.
    TestIdentity alice = test::alice();
    TestIdentity bob = test::bob();
    v3::engine::ChatV3DmEngine a{local_device(alice, 0)};
    v3::engine::ChatV3DmEngine b{local_device(bob, 0)};
    Key32 alice_seed = alice.devices[0].signing_seed;
    Key32 alice_key = ed25519_pub(alice_seed);

    // The init goes only to Bob's phone, created at 7 and expiring at 8. If starting or accepting
    // fails, the whole test binary aborts, since the constructor has no way to report failure.
    SessionPair() {
        auto inits = a.start_dm_fanout(bob.record, std::vector<std::string>{"bob-phone-1"}, 7, 8);
        if (!inits || !b.accept_dm_init((*inits)[0].payload, alice.record)) std::abort();
    }
    // Each engine has just the one session from this init, so the first entry is it. Both
    // accessors assume the constructor succeeded.
    const v3::session::DmSessionState& initiator() const { return a.sessions().begin()->second; }
    const v3::session::DmSessionState& recipient() const { return b.sessions().begin()->second; }
};

}  // namespace velmora_crypto::test
