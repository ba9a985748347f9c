/*
 * Builds, signs, parses and checks DM init records, which a sender posts to a recipient device's
 * inbox to start a session. Encoding without key 12 gives the bytes the Ed25519 signature covers,
 * so signing and verifying share one encoder. The checks come in layers: verify_dm_init_record
 * tests version, distinct parties, device ids and signature; parse_dm_init_response also pins the
 * recipient to the expected inbox; accept_dm_init_record also matches local prekey secrets, runs
 * the X3DH response and requires the room id to follow from the shared secret.
 */
#include "velmora_crypto/v3/dm.hpp"

#include <algorithm>
#include <limits>

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_crypto::v3::dm {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;

constexpr auto encoding = detail::encoding_error;
constexpr auto envelope = detail::envelope_error;

}  // namespace

Bytes encode_dm_init_record(const DmInitRecord& r, bool include_signature) {
    // Keys are added in ascending order, with the optional key 7 placed between 6 and 8.
    Map map{
        cbor::entry(0, Value::uint(r.version)),
        cbor::entry(1, bytes_value(r.room_id)),
        cbor::entry(2, bytes_value(r.sender_xid)),
        cbor::entry(3, text_value(r.sender_device_id)),
        cbor::entry(4, bytes_value(r.recipient_xid)),
        cbor::entry(5, text_value(r.recipient_device_id)),
        cbor::entry(6, Value::uint(r.recipient_signed_prekey_id)),
    };
    if (r.recipient_one_time_prekey_id)
        map.push_back(cbor::entry(7, Value::uint(*r.recipient_one_time_prekey_id)));
    map.push_back(cbor::entry(8, bytes_value(r.sender_agreement_public_key)));
    map.push_back(cbor::entry(9, bytes_value(r.sender_ephemeral_public_key)));
    map.push_back(cbor::entry(10, Value::uint(r.created_at)));
    map.push_back(cbor::entry(11, Value::uint(r.expires_at)));
    // Key 12 is left out when include_signature is false; that form is the signed bytes.
    if (include_signature && r.signature) map.push_back(cbor::entry(12, bytes_value(*r.signature)));
    return cbor::encode(Value::map(std::move(map)));
}

std::expected<DmInitRecord, ChatError> DmInitRecord::from_cbor_data(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    detail::FieldReader f(**map);
    DmInitRecord r;
    // Optional key 7 is read as a u64 and must fit in 32 bits.
    if (f.has(7)) {
        const auto id = f.u64(7);
        if (f.ok() && id > std::numeric_limits<std::uint32_t>::max())
            f.fail("recipient_one_time_prekey_id out of range");
        r.recipient_one_time_prekey_id = static_cast<std::uint32_t>(id);
    }
    // The signature is read only if it is present and nothing has failed so far.
    if (f.ok() && f.has(12)) r.signature = f.fixed<64>(12, "signature");
    // The version is only stored here; verify_dm_init_record requires it to be 3.
    r.version = f.u64(0);
    r.room_id = f.fixed<32>(1, "room_id");
    r.sender_xid = f.fixed<32>(2, "sender_xid");
    r.sender_device_id = f.text(3);
    r.recipient_xid = f.fixed<32>(4, "recipient_xid");
    r.recipient_device_id = f.text(5);
    r.recipient_signed_prekey_id = f.u32(6);
    r.sender_agreement_public_key = f.fixed<32>(8, "sender_agreement_public_key");
    r.sender_ephemeral_public_key = f.fixed<32>(9, "sender_ephemeral_public_key");
    r.created_at = f.u64(10);
    r.expires_at = f.u64(11);
    // Any fault from the reads above is reported once, here.
    if (!f.ok()) return encoding(std::move(f.error()));
    return r;
}

DmInitRecord sign_dm_init_record(const DmInitRecord& record,
                                 std::span<const std::uint8_t, 32> sender_seed) {
    DmInitRecord signed_record = record;
    // The signature covers the unsigned encoding, so a signature already on the record is replaced
    // rather than signed over.
    signed_record.signature =
        velmora_crypto::detail::ed25519_sign(sender_seed, encode_dm_init_record(record, false));
    return signed_record;
}

SignatureCheck verify_dm_init_signature(const DmInitRecord& record,
                                        std::span<const std::uint8_t, 32> sender_signing_key) {
    // An unsigned record reports missing rather than invalid.
    if (!record.signature) return SignatureCheck::missing();
    return detail::check_signature(sender_signing_key, encode_dm_init_record(record, false),
                                   record.signature, "bad sender device signing key: ");
}

std::expected<void, ChatError> verify_dm_init_record(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key) {
    if (record.version != 3)
        return envelope("unsupported chat v3 dm init version " + std::to_string(record.version));
    // A record sent from an account to itself is refused.
    if (record.sender_xid == record.recipient_xid)
        return envelope("sender_xid and recipient_xid must differ");
    if (auto ok = identity::validate_device_id(record.sender_device_id); !ok) return ok;
    if (auto ok = identity::validate_device_id(record.recipient_device_id); !ok) return ok;
    return detail::require_valid(verify_dm_init_signature(record, sender_signing_key));
}

std::expected<DmInitRecord, ChatError> parse_dm_init_response(
    std::span<const std::uint8_t> bytes, std::span<const std::uint8_t, 32> expected_recipient_xid,
    std::string_view expected_recipient_device_id,
    std::span<const std::uint8_t, 32> sender_signing_key) {
    // from_cbor_data does no semantic checks, so all of them happen below.
    auto record = DmInitRecord::from_cbor_data(bytes);
    if (!record) return record;
    // The inbox match runs before the signature check, so a record meant for another device fails
    // here even if it is well signed.
    if (!std::ranges::equal(record->recipient_xid, expected_recipient_xid))
        return envelope("recipient_xid does not match expected inbox");
    if (record->recipient_device_id != expected_recipient_device_id)
        return envelope("recipient_device_id does not match expected inbox");
    if (auto ok = verify_dm_init_record(*record, sender_signing_key); !ok)
        return std::unexpected(std::move(ok.error()));
    return record;
}

std::expected<std::pair<std::string, Bytes>, ChatError> prepare_dm_init_publish(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key) {
    if (auto ok = verify_dm_init_record(record, sender_signing_key); !ok)
        return std::unexpected(std::move(ok.error()));
    // Device ids are checked before they are joined into the topic, so an id cannot add '/'
    // separators to it.
    if (auto ok = identity::validate_device_id(record.recipient_device_id); !ok)
        return std::unexpected(std::move(ok.error()));
    return std::pair{dm_init_topic(record.recipient_xid, record.recipient_device_id),
                     encode_dm_init_record(record, true)};
}

std::string dm_init_topic(std::span<const std::uint8_t, 32> recipient_xid,
                          std::string_view recipient_device_id) {
    return "chat/v3/inbox/" + velmora_text::hex(recipient_xid) + "/" +
           std::string(recipient_device_id);
}

std::expected<AcceptedDmInit, ChatError> accept_dm_init_record(
    const DmInitRecord& record, std::span<const std::uint8_t, 32> sender_signing_key,
    const RecipientDevicePrekeySecrets& local) {
    if (auto ok = verify_dm_init_record(record, sender_signing_key); !ok)
        return std::unexpected(std::move(ok.error()));
    // The record must name this device and its current signed prekey id.
    if (record.recipient_xid != local.xid)
        return envelope("dm init recipient_xid does not match local recipient");
    if (record.recipient_device_id != local.device_id)
        return envelope("dm init recipient_device_id does not match local recipient");
    if (record.recipient_signed_prekey_id != local.signed_prekey_id)
        return envelope("dm init signed prekey id does not match local prekey");
    std::optional<std::span<const std::uint8_t, 32>> one_time;
    // A one-time prekey named by the record must still be held locally; an id that was used and
    // removed fails here.
    if (record.recipient_one_time_prekey_id) {
        const auto id = *record.recipient_one_time_prekey_id;
        auto it =
            std::ranges::find(local.one_time_prekey_secrets, id, &RecipientOneTimePrekeySecret::id);
        if (it == local.one_time_prekey_secrets.end())
            return envelope("dm init one-time prekey id " + std::to_string(id) + " not found");
        one_time = it->secret.span();
    }
    // Responder-side X3DH uses the local identity, the signed prekey and the optional one-time
    // secret against the sender's agreement and ephemeral keys.
    auto shared =
        x3dh::respond(local.identity, local.signed_prekey_secret.span(), one_time,
                      record.sender_agreement_public_key, record.sender_ephemeral_public_key);
    if (!shared) return std::unexpected(std::move(shared.error()));
    // The room id must be the one derived from the shared secret, so a record cannot pair a valid
    // handshake with another room.
    if (x3dh::derive_room_id(shared->span()) != record.room_id)
        return envelope("dm init room_id does not match derived shared secret");
    // The one-time prekey id is returned so the caller can drop that secret.
    return AcceptedDmInit{record.recipient_one_time_prekey_id, record.room_id, std::move(*shared)};
}

}  // namespace velmora_crypto::v3::dm
