#pragma once
// Direct-message init records: the one signed record an initiating device publishes into a
// recipient device's inbox to start a pairwise session, its deterministic-CBOR form, checks,
// inbox topic, and the recipient's acceptance (the X3DH response).
//
// Thread: stateless; any thread may call any function.
// Secrets: RecipientDevicePrekeySecrets and the accepted shared secret are wiped on release.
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
#include "velmora_crypto/v3/identity.hpp"
#include "velmora_crypto/x3dh.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::v3::dm {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;
using identity::SignatureCheck;

struct DmInitRecord {
    std::uint64_t version = 3;
    Key32 room_id{};
    Key32 sender_xid{};
    std::string sender_device_id;
    Key32 recipient_xid{};
    std::string recipient_device_id;
    std::uint32_t recipient_signed_prekey_id = 0;
    std::optional<std::uint32_t> recipient_one_time_prekey_id;  // key 7, written only when set
    Key32 sender_agreement_public_key{};
    Key32 sender_ephemeral_public_key{};
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
    std::optional<Signature64> signature;

    // Returns: the record, its signature unverified.
    // Errors: InvalidEncoding with the reader's message, "recipient_one_time_prekey_id out of
    // range", "{} must be 32 bytes, got {}", "{} must be 64 bytes, got {}".
    static std::expected<DmInitRecord, ChatError> from_cbor_data(
        std::span<const std::uint8_t> bytes);
    bool operator==(const DmInitRecord&) const = default;
};

// Returns: dCBOR bytes: keys 0-11 (7 only when present), and 12 when asked and signed.
Bytes encode_dm_init_record(const DmInitRecord& record, bool include_signature);

// Returns: a copy signed over the encoding without key 12. Checks nothing.
DmInitRecord sign_dm_init_record(const DmInitRecord& record,
                                 std::span<const std::uint8_t, 32> sender_seed);
// Returns: valid, missing (no signature), or failed with the reason.
SignatureCheck verify_dm_init_signature(const DmInitRecord& record,
                                        std::span<const std::uint8_t, 32> sender_signing_key);
// Version 3, distinct XIDs, valid device ids, then the signature. Errors: InvalidEnvelope
// "unsupported chat v3 dm init version {}", "sender_xid and recipient_xid must differ", the
// device-id rules' texts, the signature's failure text; InvalidSignature when unsigned.
std::expected<void, ChatError> verify_dm_init_record(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key);
// Decode, require the expected inbox, verify. Returns: the verified record. Errors: those of
// from_cbor_data, InvalidEnvelope "recipient_xid does not match expected inbox",
// "recipient_device_id does not match expected inbox", those of verify_dm_init_record.
std::expected<DmInitRecord, ChatError> parse_dm_init_response(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected_recipient_xid,
    std::string_view expected_recipient_device_id,
    std::span<const std::uint8_t, 32> sender_signing_key);
// Returns: (inbox topic, canonical bytes with the signature) of a record that verifies.
// Errors: those of verify_dm_init_record.
std::expected<std::pair<std::string, Bytes>, ChatError> prepare_dm_init_publish(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key);
// Returns: "chat/v3/inbox/" + lowercase hex of the XID + "/" + device id.
std::string dm_init_topic(std::span<const std::uint8_t, 32> recipient_xid,
                          std::string_view recipient_device_id);

struct RecipientOneTimePrekeySecret {
    velmora_secret::SecretArray<32> secret;
    std::uint32_t id = 0;
    RecipientOneTimePrekeySecret clone() const { return {secret.clone(), id}; }
};

struct RecipientDevicePrekeySecrets {
    std::string device_id;
    Key32 xid{};
    x3dh::X3dhIdentity identity;
    velmora_secret::SecretArray<32> signed_prekey_secret;
    std::uint32_t signed_prekey_id = 0;
    std::vector<RecipientOneTimePrekeySecret> one_time_prekey_secrets;
};

struct AcceptedDmInit {
    std::optional<std::uint32_t> one_time_prekey_id;
    Key32 room_id{};
    velmora_secret::SecretArray<32> shared_secret;
};

// Verifies the record, requires it to name this device and its signed prekey, finds the
// named one-time prekey, runs the X3DH response and requires the derived room id. Changes
// nothing: the caller removes the used one-time prekey. Returns: the room id, the prekey id
// used and the shared secret (wiped with the result). Errors: those of verify_dm_init_record,
// InvalidEnvelope "dm init recipient_xid does not match local recipient" (and the same for the
// device id and signed prekey id), "dm init one-time prekey id {} not found", "dm init room_id
// does not match derived shared secret", those of x3dh::respond.
std::expected<AcceptedDmInit, ChatError> accept_dm_init_record(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key,
    const RecipientDevicePrekeySecrets& local);

}  // namespace velmora_crypto::v3::dm
