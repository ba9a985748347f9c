/*
 * Encodes, decodes and checks chat identity records: an account's username, account id, xid,
 * signing key and device list with prekeys, plus a proof that the account key vouches for the
 * record. Encoding without key 7 gives the bytes the self-signature covers. The checks come in
 * layers: verify_identity_record runs the account binding, device prekey and self-signature
 * checks, and the parse helpers add decoding and, when given a time, freshness.
 * select_identity_record applies all of this to a list of candidates, keeps the newest valid one
 * and records why each other candidate was dropped.
 */
#include "velmora_crypto/v3/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>

#include "../keys.hpp"
#include "prekey_bundle.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_crypto::v3::identity {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;

// This is the upper bound on a device id in bytes; ids are also limited to ASCII letters, digits,
// '-', '_' and '.'.
constexpr std::size_t kMaxDeviceIdBytes = 128;
// This label sits at key 0 of the binding payload, which ties the signed payload to this use.
constexpr std::string_view kBindingDomain = "chat.v3.account-binding";

constexpr auto encoding = detail::encoding_error;
constexpr auto envelope = detail::envelope_error;

Value encode_one_time_prekey(const OneTimePrekey& p) {
    return Value::map({cbor::entry(0, Value::uint(p.id)), cbor::entry(1, bytes_value(p.key))});
}

// The device map uses keys 0 to 6: id, signing key, agreement key, the nested signed prekey, the
// one-time prekeys, then the two times.
Value encode_device(const DeviceRecord& d) {
    cbor::Array otks;
    otks.reserve(d.one_time_prekeys.size());
    // One-time prekeys keep their list order; the first one is the one prekey_bundle_of offers.
    for (const auto& p : d.one_time_prekeys)
        otks.push_back(encode_one_time_prekey(p));
    const auto& sp = d.signed_prekey;
    return Value::map({
        cbor::entry(0, text_value(d.device_id)),
        cbor::entry(1, bytes_value(d.signing_key)),
        cbor::entry(2, bytes_value(d.agreement_key)),
        cbor::entry(
            3, Value::map({cbor::entry(0, Value::uint(sp.id)), cbor::entry(1, bytes_value(sp.key)),
                           cbor::entry(2, bytes_value(sp.signature)),
                           cbor::entry(3, Value::uint(sp.created_at)),
                           cbor::entry(4, Value::uint(sp.expires_at))})),
        cbor::entry(4, Value::array(std::move(otks))),
        cbor::entry(5, Value::uint(d.created_at)),
        cbor::entry(6, Value::uint(d.expires_at)),
    });
}

Bytes encode_record(const ChatIdentityRecord& r, bool with_signature) {
    cbor::Array devices;
    devices.reserve(r.devices.size());
    for (const auto& d : r.devices)
        devices.push_back(encode_device(d));
    // Key 6 holds the account binding, with scheme number 0 at its key 0; decoding accepts no
    // other scheme.
    Map map{
        cbor::entry(0, Value::uint(r.version)),
        cbor::entry(1, text_value(r.username)),
        cbor::entry(2, bytes_value(r.account_id)),
        cbor::entry(3, bytes_value(r.xid)),
        cbor::entry(4, bytes_value(r.signing_public_key)),
        cbor::entry(5, Value::array(std::move(devices))),
        cbor::entry(6, Value::map({cbor::entry(0, Value::uint(0)),
                                   cbor::entry(1, bytes_value(r.account_binding.payload)),
                                   cbor::entry(2, bytes_value(r.account_binding.signature))})),
    };
    // Key 7 holds the self-signature and is left out of signed_bytes.
    if (with_signature && r.self_signature)
        map.push_back(cbor::entry(7, bytes_value(*r.self_signature)));
    return cbor::encode(Value::map(std::move(map)));
}

// Each reader records its first fault in the FieldReader of the map it reads.
OneTimePrekey decode_one_time_prekey(const Value& v, detail::FieldReader& outer) {
    auto map = cbor::as_map(v);
    if (!map) {
        outer.fail(std::move(map.error()));
        // A non-map value gives a default prekey; the fault is already recorded on the outer
        // reader.
        return {};
    }
    detail::FieldReader f(**map);
    OneTimePrekey p;
    // The id must fit in 32 bits.
    p.id = f.u32(0);
    p.key = f.fixed<32>(1, "one-time prekey");
    if (!f.ok()) outer.fail(std::move(f.error()));
    return p;
}

SignedPrekey decode_signed_prekey(const Value& v, detail::FieldReader& outer) {
    auto map = cbor::as_map(v);
    if (!map) {
        outer.fail(std::move(map.error()));
        return {};
    }
    detail::FieldReader f(**map);
    SignedPrekey p;
    p.id = f.u32(0);
    p.key = f.fixed<32>(1, "signed prekey");
    p.signature = f.fixed<64>(2, "signed prekey signature");
    p.created_at = f.u64(3);
    p.expires_at = f.u64(4);
    if (!f.ok()) outer.fail(std::move(f.error()));
    return p;
}

DeviceRecord decode_device(const Value& v, detail::FieldReader& outer) {
    auto map = cbor::as_map(v);
    if (!map) {
        outer.fail(std::move(map.error()));
        return {};
    }
    detail::FieldReader f(**map);
    DeviceRecord d;
    // Key 3 is fetched early but decoded as a signed prekey only if every read so far succeeded,
    // so the pointer is used only when a value was found.
    const Value* signed_prekey = f.value(3);
    f.value(4);
    d.device_id = f.text(0);
    d.signing_key = f.fixed<32>(1, "device signing key");
    d.agreement_key = f.fixed<32>(2, "agreement key");
    if (f.ok()) d.signed_prekey = decode_signed_prekey(*signed_prekey, f);
    if (f.ok()) {
        auto otks = cbor::get_array(**map, 4);
        if (!otks) f.fail(std::move(otks.error()));
        // If key 4 is not an array, f has failed and the loop never dereferences it; otherwise the
        // loop stops at the first bad prekey.
        for (std::size_t i = 0; f.ok() && i < (*otks)->size(); ++i)
            d.one_time_prekeys.push_back(decode_one_time_prekey((**otks)[i], f));
    }
    d.created_at = f.u64(5);
    d.expires_at = f.u64(6);
    // A fault in this device is passed up to the record's reader.
    if (!f.ok()) outer.fail(std::move(f.error()));
    return d;
}

AccountBindingProof decode_account_binding(const Value& v, detail::FieldReader& outer) {
    auto map = cbor::as_map(v);
    if (!map) {
        outer.fail(std::move(map.error()));
        return {};
    }
    detail::FieldReader f(**map);
    const auto scheme = f.u64(0);
    // Only scheme 0 is known; any other number fails the decode.
    if (f.ok() && scheme != 0)
        f.fail("unsupported account binding scheme " + std::to_string(scheme));
    AccountBindingProof proof;
    proof.payload = f.bytes(1);
    proof.signature = f.bytes(2);
    if (!f.ok()) outer.fail(std::move(f.error()));
    return proof;
}

// The 32 bytes s of an sr25519 signature (marker bit cleared) are below the group order.
bool sr25519_signature_decodes(std::span<const std::uint8_t, 64> sig) {
    // The marker bit in the last byte must be set; a signature without it is refused.
    if ((sig[63] & 0x80) == 0) return false;
    // The scalar half, with its marker bit cleared, is zero-padded to 64 bytes and reduced modulo
    // the group order; it comes back equal only if it was already below the order. Example: s
    // equal to the order reduces to 0 and fails.
    std::array<std::uint8_t, 64> wide{};
    std::copy(sig.begin() + 32, sig.end(), wide.begin());
    wide[31] &= 0x7f;
    std::array<std::uint8_t, 32> reduced;
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    return std::equal(reduced.begin(), reduced.end(), wide.begin());
}

}  // namespace

Bytes ChatIdentityRecord::to_cbor_data() const {
    return encode_record(*this, true);
}
// These are the self-signed bytes: the record's encoding without key 7.
Bytes ChatIdentityRecord::signed_bytes() const {
    return encode_record(*this, false);
}

std::expected<ChatIdentityRecord, ChatError> ChatIdentityRecord::from_cbor_data(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    ChatIdentityRecord r;
    // Fields are read out of key order; any fault is reported once, at the end.
    r.account_id = f.bytes(2);
    r.xid = f.fixed<32>(3, "xid");
    r.signing_public_key = f.fixed<32>(4, "signing_public_key");
    // Devices and binding are fetched here but decoded below only if all plain fields read
    // cleanly, so these pointers are used only after successful reads.
    const Value* devices = f.value(5);
    const Value* binding = f.value(6);
    if (f.ok() && f.has(7)) r.self_signature = f.fixed<64>(7, "self_signature");
    // The version is stored unchecked; verify_identity_record requires 3.
    r.version = f.u64(0);
    r.username = f.text(1);
    if (f.ok()) {
        auto list = cbor::as_array(*devices);
        if (!list) f.fail(std::move(list.error()));
        // The loop stops at the first bad device.
        for (std::size_t i = 0; f.ok() && i < (*list)->size(); ++i)
            r.devices.push_back(decode_device((**list)[i], f));
    }
    if (f.ok()) r.account_binding = decode_account_binding(*binding, f);
    if (!f.ok()) return encoding(std::move(f.error()));
    return r;
}

Key32 derive_xid_from_ed25519_public_key(std::span<const std::uint8_t, 32> public_key) {
    // A fixed 7-byte prefix is placed before the 32-byte key, and the whole is hashed with SHA-256
    // to give the xid.
    static constexpr std::array<std::uint8_t, 7> kHead{0xd9, 0x9c, 0x56, 0x82, 0x02, 0x58, 0x20};
    std::array<std::uint8_t, kHead.size() + 32> preimage;
    std::copy(kHead.begin(), kHead.end(), preimage.begin());
    std::copy(public_key.begin(), public_key.end(), preimage.begin() + kHead.size());
    return primitives::sha256(preimage);
}

Bytes account_binding_payload(std::string_view username, std::span<const std::uint8_t> account_id,
                              std::span<const std::uint8_t, 32> xid,
                              std::span<const std::uint8_t, 32> signing_public_key) {
    // This is the payload the account key signs. verify_account_binding rebuilds it and compares
    // bytes, so changing any of these fields breaks the proof.
    return cbor::encode(Value::map({
        cbor::entry(0, text_value(kBindingDomain)),
        cbor::entry(1, text_value(username)),
        cbor::entry(2, bytes_value(account_id)),
        cbor::entry(3, bytes_value(xid)),
        cbor::entry(4, bytes_value(signing_public_key)),
    }));
}

ChatIdentityRecord sign_identity_record(const ChatIdentityRecord& record,
                                        std::span<const std::uint8_t, 32> identity_seed) {
    // The record's bytes without key 7 are signed, so an old self-signature is replaced rather
    // than covered.
    ChatIdentityRecord signed_record = record;
    signed_record.self_signature =
        velmora_crypto::detail::ed25519_sign(identity_seed, record.signed_bytes());
    return signed_record;
}

std::expected<void, ChatError> validate_device_id(std::string_view device_id) {
    // Example: "phone-1" passes, while "", "my phone" and 129 bytes of 'a' fail.
    if (device_id.empty()) return envelope("device id must not be empty");
    if (device_id.size() > kMaxDeviceIdBytes)
        return envelope("device id exceeds " + std::to_string(kMaxDeviceIdBytes) + " bytes");
    for (char c : device_id) {
        // Bytes outside ASCII fall outside every range here, whether char is signed or not.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return envelope("device id must contain only ASCII letters, digits, '-', '_', or '.'");
    }
    return {};
}

std::expected<void, ChatError> verify_account_binding(const ChatIdentityRecord& record,
                                                      std::span<const std::uint8_t, 32> expected) {
    // The plain comparisons come before the point and signature checks.
    if (!std::ranges::equal(record.account_id, expected))
        return envelope("account_id does not match expected account");
    // The xid must be the one derived from the signing public key.
    if (derive_xid_from_ed25519_public_key(record.signing_public_key) != record.xid)
        return envelope("xid does not match signing_public_key");
    // The stored payload must be exactly the one rebuilt from the record's own fields.
    if (record.account_binding.payload != account_binding_payload(record.username,
                                                                  record.account_id, record.xid,
                                                                  record.signing_public_key))
        return envelope("account binding payload does not match identity record");
    const auto& sig = record.account_binding.signature;
    if (sig.size() != 64)
        return encoding("account binding signature must be 64 bytes, got " +
                        std::to_string(sig.size()));
    // The expected account key must decode as a ristretto255 point before it is used to verify.
    if (!crypto_core_ristretto255_is_valid_point(expected.data()))
        return encoding("invalid sr25519 public key");
    const std::span<const std::uint8_t, 64> sig64(sig.data(), 64);
    if (!sr25519_signature_decodes(sig64)) return encoding("invalid sr25519 signature");
    // sr25519 verification uses the context string passed here; a well-formed signature that fails
    // gives invalid_signature rather than an encoding error.
    if (!velmora_sr25519::verify(expected, record.account_binding.payload, sig64, "substrate"))
        return std::unexpected(ChatError::invalid_signature());
    return {};
}

std::expected<void, ChatError> verify_device_prekeys(const ChatIdentityRecord& record) {
    // A record with no device is refused, so every checked record has at least one device.
    if (record.devices.empty()) return envelope("identity record must contain at least one device");
    std::set<std::string_view> seen;
    for (const auto& device : record.devices) {
        if (auto ok = validate_device_id(device.device_id); !ok) return ok;
        // Device ids must be unique, so the first match find_device returns is the only match.
        if (!seen.insert(device.device_id).second)
            return envelope("duplicate device id " + device.device_id);
        // The device signing key must pass the key checks before it is used to verify the signed
        // prekey.
        if (auto fault = velmora_crypto::detail::ed25519_key_fault(device.signing_key))
            return encoding("bad device key: " + *fault);
        // The device key must have signed the signed prekey's key bytes; one-time prekeys carry no
        // signature and are not checked here.
        const auto outcome = velmora_crypto::detail::ed25519_verify(
            device.signing_key, device.signed_prekey.key, device.signed_prekey.signature);
        if (outcome.kind != velmora_crypto::detail::Ed25519Outcome::Kind::verified)
            return envelope("signed prekey signature invalid for device " + device.device_id);
    }
    return {};
}

SignatureCheck verify_identity_self_signature(const ChatIdentityRecord& record) {
    // A missing self-signature reports missing.
    return detail::check_signature(record.signing_public_key, record.signed_bytes(),
                                   record.self_signature, "bad signing public key: ");
}

std::expected<void, ChatError> verify_identity_record(const ChatIdentityRecord& record,
                                                      std::span<const std::uint8_t, 32> expected) {
    // The order is version, account binding, devices, then self-signature.
    if (record.version != 3)
        return envelope("unsupported chat v3 identity version " + std::to_string(record.version));
    if (auto ok = verify_account_binding(record, expected); !ok) return ok;
    if (auto ok = verify_device_prekeys(record); !ok) return ok;
    return detail::require_valid(verify_identity_self_signature(record));
}

std::expected<void, ChatError> verify_identity_freshness(const ChatIdentityRecord& record,
                                                         std::uint64_t now) {
    for (const auto& d : record.devices) {
        // A device whose created_at equals its expires_at is refused.
        if (d.created_at >= d.expires_at)
            return envelope("device " + d.device_id + " created_at must be before expires_at");
        // Expiry is strict: with now at 100, expires_at 100 fails and 101 passes.
        if (d.expires_at <= now) return envelope("device " + d.device_id + " expired");
        const auto& sp = d.signed_prekey;
        const std::string which =
            "signed prekey " + std::to_string(sp.id) + " for device " + d.device_id;
        if (sp.created_at >= sp.expires_at)
            return envelope(which + " created_at must be before expires_at");
        // The same rules hold for each device's signed prekey; one-time prekeys carry no times.
        if (sp.expires_at <= now) return envelope(which + " expired");
    }
    return {};
}

std::expected<ChatIdentityRecord, ChatError> parse_identity_response(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected) {
    auto record = ChatIdentityRecord::from_cbor_data(bytes);
    // Decode faults are returned as they are; a decoded record then has to pass every identity
    // check.
    if (!record) return record;
    if (auto ok = verify_identity_record(*record, expected); !ok)
        return std::unexpected(std::move(ok.error()));
    return record;
}

std::expected<ChatIdentityRecord, ChatError> parse_identity_response_at(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected,
    std::uint64_t now) {
    auto record = parse_identity_response(bytes, expected);
    if (!record) return record;
    // Freshness is checked last, and only on records that already passed verification.
    if (auto ok = verify_identity_freshness(*record, now); !ok)
        return std::unexpected(std::move(ok.error()));
    return record;
}

std::string identity_topic(std::span<const std::uint8_t> account_id) {
    return "chat/v3/identity/" + velmora_text::hex(account_id);
}

std::expected<std::pair<std::string, Bytes>, ChatError> prepare_identity_publish(
    const ChatIdentityRecord& record, std::span<const std::uint8_t, 32> expected) {
    if (auto ok = verify_identity_record(record, expected); !ok)
        return std::unexpected(std::move(ok.error()));
    // Returns the topic for the account id in hex and the encoding that includes the
    // self-signature.
    return std::pair{identity_topic(record.account_id), record.to_cbor_data()};
}

namespace {

std::pair<std::uint64_t, std::uint64_t> creation_and_expiry(const ChatIdentityRecord& record) {
    // With no device both values are 0; verified records always have at least one.
    if (record.devices.empty()) return {0, 0};
    std::uint64_t latest = 0;
    std::uint64_t earliest = UINT64_MAX;
    for (const auto& d : record.devices) {
        // latest is the newest creation time over devices and signed prekeys, and earliest is the
        // soonest expiry. Example: devices created at 10 and 20 that expire at 50 and 40, with
        // prekeys inside those bounds, give {20, 40}.
        latest = std::max({latest, d.created_at, d.signed_prekey.created_at});
        earliest = std::min({earliest, d.expires_at, d.signed_prekey.expires_at});
    }
    return {latest, earliest};
}

}  // namespace

IdentityRecordSummary identity_record_summary(const ChatIdentityRecord& record) {
    IdentityRecordSummary s;
    // The summary repeats the public fields together with the same time pair that ranks
    // candidates.
    s.username = record.username;
    s.account_id = record.account_id;
    for (const auto& d : record.devices)
        s.device_ids.push_back(d.device_id);
    s.xid = record.xid;
    s.signing_public_key = record.signing_public_key;
    std::tie(s.latest_creation, s.earliest_expiry) = creation_and_expiry(record);
    return s;
}

IdentitySelectionKey identity_selection_key(const ChatIdentityRecord& record) {
    const auto [latest, earliest] = creation_and_expiry(record);
    // The selection key pairs the encoding that includes the signature with the two times.
    return {record.to_cbor_data(), latest, earliest};
}

std::expected<SelectedIdentityRecord, ChatError> select_identity_record(
    std::span<const Bytes> candidates, std::span<const std::uint8_t, 32> expected,
    std::uint64_t now) {
    std::vector<IgnoredIdentityCandidate> ignored;
    std::optional<ChatIdentityRecord> best;
    IdentitySelectionKey best_key;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Each candidate must parse, verify and be fresh at now; a failure is kept with its index
        // instead of ending the search.
        auto record = parse_identity_response_at(candidates[i], expected, now);
        if (!record) {
            ignored.push_back({record.error().message(), i});
            continue;
        }
        auto key = identity_selection_key(*record);
        // Candidates rank by newest creation, then latest earliest-expiry, then larger encoded
        // bytes; on a full tie the earlier index stays, because the test is strict. Example:
        // creation 30 beats creation 20 whatever the expiries.
        const bool better =
            !best || std::tie(key.latest_creation, key.earliest_expiry, key.canonical_bytes) >
                         std::tie(best_key.latest_creation, best_key.earliest_expiry,
                                  best_key.canonical_bytes);
        if (better) {
            best = std::move(*record);
            best_key = std::move(key);
            best_index = i;
        }
    }
    // This fails only when no candidate passed; otherwise the reasons for the others are returned
    // with the choice.
    if (!best) return envelope("no valid chat v3 identity candidates");
    SelectedIdentityRecord selected;
    selected.summary = identity_record_summary(*best);
    selected.record = std::move(*best);
    selected.ignored = std::move(ignored);
    selected.index = best_index;
    return selected;
}

// Returns the first device with that id, or null if there is none.
const DeviceRecord* find_device(const ChatIdentityRecord& record, std::string_view device_id) {
    for (const auto& d : record.devices)
        if (d.device_id == device_id) return &d;
    return nullptr;
}

std::expected<x3dh::X3dhPrekeyBundle, ChatError> x3dh_prekey_bundle_for_device(
    const ChatIdentityRecord& record, std::string_view device_id) {
    // The whole record's prekeys are checked before a bundle is built for one device.
    if (auto ok = verify_device_prekeys(record); !ok) return std::unexpected(std::move(ok.error()));
    const DeviceRecord* device = find_device(record, device_id);
    if (!device) return envelope("device " + std::string(device_id) + " not found");
    return detail::prekey_bundle_of(*device);
}

}  // namespace velmora_crypto::v3::identity

namespace velmora_crypto::v3::detail {

x3dh::X3dhPrekeyBundle prekey_bundle_of(const identity::DeviceRecord& device) {
    x3dh::X3dhPrekeyBundle bundle;
    bundle.signed_prekey_signature.assign(device.signed_prekey.signature.begin(),
                                          device.signed_prekey.signature.end());
    bundle.identity_agreement_key = device.agreement_key;
    bundle.signed_prekey = device.signed_prekey.key;
    bundle.identity_signing_key = device.signing_key;
    // Only the first one-time prekey is offered; with none, the bundle carries no one-time prekey.
    if (!device.one_time_prekeys.empty())
        bundle.one_time_prekey = device.one_time_prekeys.front().key;
    return bundle;
}

}  // namespace velmora_crypto::v3::detail
