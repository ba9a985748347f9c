#pragma once
// Third-generation identity records: one signed record per account naming its username,
// account id, Ed25519 identity key with its XID, the account's sr25519 binding of that
// identity, and the account's devices with their X3DH keys and prekeys. Deterministic-CBOR
// wire form, signing, every check, the selection among several candidates and the X3DH bundle
// of one device.
//
// Thread: stateless; any thread may call any function. Callers pass the time (Unix seconds).
// Errors: ChatError with the texts documented per function; decoding faults are InvalidEncoding.
// Secrets: only sign_identity_record takes one (the identity seed, borrowed); records, keys and
// signatures are public.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/x3dh.hpp"

namespace velmora_crypto::v3::identity {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

// The outcome of a record's Ed25519 signature check: valid, no signature, or a failure text
// ("signature invalid: {}", or a text naming the key that does not decode).
struct SignatureCheck {
    enum class Outcome { valid, missing, failed } outcome = Outcome::missing;
    std::string failure;
    static SignatureCheck valid() { return {Outcome::valid, {}}; }
    static SignatureCheck missing() { return {Outcome::missing, {}}; }
    static SignatureCheck failed(std::string text) { return {Outcome::failed, std::move(text)}; }
    bool operator==(const SignatureCheck&) const = default;
};

struct SignedPrekey {
    std::uint32_t id = 0;
    Key32 key{};              // X25519 public key
    Signature64 signature{};  // Ed25519 by the device signing key over the 32 key bytes
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    bool operator==(const SignedPrekey&) const = default;
};

struct OneTimePrekey {
    std::uint32_t id = 0;
    Key32 key{};  // X25519 public key
    bool operator==(const OneTimePrekey&) const = default;
};

struct DeviceRecord {
    std::string device_id;
    Key32 signing_key{};    // Ed25519
    Key32 agreement_key{};  // X25519, the device's X3DH identity agreement key
    SignedPrekey signed_prekey;
    std::vector<OneTimePrekey> one_time_prekeys;  // publication order
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    bool operator==(const DeviceRecord&) const = default;
};

// Wire form {0: scheme (always 0), 1: payload, 2: signature}.
struct AccountBindingProof {
    Bytes payload;    // account_binding_payload of the record when valid
    Bytes signature;  // sr25519 by the account key when valid (64 bytes)
    bool operator==(const AccountBindingProof&) const = default;
};

struct ChatIdentityRecord {
    std::uint64_t version = 3;
    std::string username;
    Bytes account_id;  // 32 bytes when valid
    Key32 xid{};
    Key32 signing_public_key{};
    std::vector<DeviceRecord> devices;
    AccountBindingProof account_binding;
    std::optional<Signature64> self_signature;

    // Returns: canonical bytes: keys 0-6, and key 7 when there is a self-signature.
    Bytes to_cbor_data() const;
    // Returns: the bytes the self-signature covers: keys 0-6.
    Bytes signed_bytes() const;
    // Returns: the record, unverified. Errors: InvalidEncoding with the reader's message, "{}
    // must be 32 bytes, got {}", "{} must be 64 bytes, got {}" or "unsupported account binding
    // scheme {}".
    static std::expected<ChatIdentityRecord, ChatError> from_cbor_data(
        std::span<const std::uint8_t> bytes);
    bool operator==(const ChatIdentityRecord&) const = default;
};

struct IdentityRecordSummary {
    std::string username;
    Bytes account_id;
    std::vector<std::string> device_ids;
    Key32 xid{};
    Key32 signing_public_key{};
    std::uint64_t earliest_expiry = 0;
    std::uint64_t latest_creation = 0;
    bool operator==(const IdentityRecordSummary&) const = default;
};

struct IgnoredIdentityCandidate {
    std::string reason;  // the full message of the error that refused the candidate
    std::size_t index = 0;
    bool operator==(const IgnoredIdentityCandidate&) const = default;
};

struct SelectedIdentityRecord {
    ChatIdentityRecord record;
    IdentityRecordSummary summary;
    std::vector<IgnoredIdentityCandidate> ignored;
    std::size_t index = 0;
};

// Returns: SHA-256 of d9 9c 56 82 02 58 20 || key: the CBOR of tag 40022 over [2, key].
Key32 derive_xid_from_ed25519_public_key(std::span<const std::uint8_t, 32> public_key);

// Returns: dCBOR of {0: "chat.v3.account-binding", 1: username, 2: account id, 3: xid, 4: key}.
Bytes account_binding_payload(std::string_view username, std::span<const std::uint8_t> account_id,
                              std::span<const std::uint8_t, 32> xid,
                              std::span<const std::uint8_t, 32> signing_public_key);

// Returns: a copy with the self-signature over keys 0-6. Checks nothing.
ChatIdentityRecord sign_identity_record(const ChatIdentityRecord& record,
                                        std::span<const std::uint8_t, 32> identity_seed);

// 1 to 128 bytes of ASCII letters, digits, '-', '_' and '.'. Errors: InvalidEnvelope
// "device id must not be empty", "device id exceeds 128 bytes", "device id must contain only
// ASCII letters, digits, '-', '_', or '.'".
std::expected<void, ChatError> validate_device_id(std::string_view device_id);

// The record names `expected` as its account and that account signed its binding.
// Errors: InvalidEnvelope "account_id does not match expected account", "xid does not match
// signing_public_key", "account binding payload does not match identity record";
// InvalidEncoding for a signature or key that does not decode; InvalidSignature.
std::expected<void, ChatError> verify_account_binding(const ChatIdentityRecord& record,
                                                      std::span<const std::uint8_t, 32> expected);
// At least one device, valid and distinct device ids, device keys that decode and signed
// prekeys that verify. Errors: InvalidEnvelope "identity record must contain at least one
// device", those of validate_device_id, "duplicate device id {}", "signed prekey signature
// invalid for device {}"; InvalidEncoding "bad device key: {}".
std::expected<void, ChatError> verify_device_prekeys(const ChatIdentityRecord& record);
// Returns: valid, missing, or failed with the reason.
SignatureCheck verify_identity_self_signature(const ChatIdentityRecord& record);
// Version, account binding, devices, self-signature; the time is not looked at.
// Errors: "unsupported chat v3 identity version {}", then those of the three checks in order
// (a missing self-signature is an error here).
std::expected<void, ChatError> verify_identity_record(const ChatIdentityRecord& record,
                                                      std::span<const std::uint8_t, 32> expected);
// Every device and signed prekey was created before it expires and expires after `now`.
// Errors: InvalidEnvelope "device {} created_at must be before expires_at", "device {}
// expired", and the same two for "signed prekey {id} for device {}".
std::expected<void, ChatError> verify_identity_freshness(const ChatIdentityRecord& record,
                                                         std::uint64_t now);

// Decodes and verifies (verify_identity_record); the _at form checks freshness at `now` too.
// Returns: the verified record. Errors: those of from_cbor_data and of the checks.
std::expected<ChatIdentityRecord, ChatError> parse_identity_response(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected);
std::expected<ChatIdentityRecord, ChatError> parse_identity_response_at(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected,
    std::uint64_t now);

// Returns: "chat/v3/identity/" followed by the lowercase hex of the account id.
std::string identity_topic(std::span<const std::uint8_t> account_id);
// Returns: (identity topic, canonical bytes) of a record that verifies. Errors: those of
// verify_identity_record.
std::expected<std::pair<std::string, Bytes>, ChatError> prepare_identity_publish(
    const ChatIdentityRecord& record, std::span<const std::uint8_t, 32> expected);

// Returns: the record's names, ids and keys, its devices' earliest expiry and latest creation.
IdentityRecordSummary identity_record_summary(const ChatIdentityRecord& record);
struct IdentitySelectionKey {
    Bytes canonical_bytes;
    std::uint64_t latest_creation = 0;
    std::uint64_t earliest_expiry = 0;
};
// Returns: what select_identity_record orders candidates by.
IdentitySelectionKey identity_selection_key(const ChatIdentityRecord& record);

// The freshest valid candidate (latest creation, then latest earliest expiry, then greater
// canonical bytes; the earlier one on a tie). Each candidate is decoded and verified: work grows
// with the candidates given. Returns: the chosen record, its summary and index, and why each
// other candidate was ignored. Error: InvalidEnvelope
// "no valid chat v3 identity candidates".
std::expected<SelectedIdentityRecord, ChatError> select_identity_record(
    std::span<const Bytes> candidates, std::span<const std::uint8_t, 32> expected,
    std::uint64_t now);

// Returns: the X3DH bundle of one device, offering its first listed one-time prekey. Errors:
// those of
// verify_device_prekeys, InvalidEnvelope "device {} not found".
std::expected<x3dh::X3dhPrekeyBundle, ChatError> x3dh_prekey_bundle_for_device(
    const ChatIdentityRecord& record, std::string_view device_id);

// Returns: the first device with this id (pointing into `record`), or nullptr.
const DeviceRecord* find_device(const ChatIdentityRecord& record, std::string_view device_id);

}  // namespace velmora_crypto::v3::identity
