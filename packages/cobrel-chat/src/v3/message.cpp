/*
 * Builds, encrypts, signs, verifies and decrypts v3 direct-message records against a
 * DmSessionState. A record is encoded as a CBOR map with integer keys; that encoding without
 * ciphertext and signature is the AEAD associated data, and the encoding with ciphertext but
 * without signature is what the Ed25519 signature covers. On send, encrypt_unsigned_dm_message
 * derives a key from the send chain at its current position, seals the plaintext with
 * ChaCha20-Poly1305 under a nonce hashed from sender xid, sequence and epoch, then advances the
 * chain and the session's state generation; encrypt_dm_message then adds the signature. On
 * receive, verify_dm_message_for_session checks the header and signature against the session
 * before decrypt_verified_dm_message opens the ciphertext and advances the receive chain.
 */
#include "velmora_crypto/v3/message.hpp"

#include <algorithm>
#include <limits>

#include "../keys.hpp"
#include "record_fields.hpp"
#include "velmora_crypto/primitives.hpp"

namespace velmora_crypto::v3::message {

namespace {

namespace cbor = velmora_dcbor;
using cbor::Map;
using cbor::Value;
using detail::bytes_value;
using detail::text_value;

// The largest value a counter can hold; at this value another increment is refused rather than
// wrapping.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

constexpr auto encoding = detail::encoding_error;
constexpr auto envelope = detail::envelope_error;

// Keys 0-8, 10 and 11; the ciphertext (9) and the signature (12) when asked.
Bytes encode(const DmMessageRecord& r, bool with_ciphertext, bool with_signature) {
    Map map{
        cbor::entry(0, Value::uint(r.version)),
        cbor::entry(1, Value::uint(r.kind)),
        cbor::entry(2, bytes_value(r.room_id)),
        cbor::entry(3, bytes_value(r.sender_xid)),
        cbor::entry(4, text_value(r.sender_device_id)),
        cbor::entry(5, bytes_value(r.recipient_xid)),
        cbor::entry(6, text_value(r.recipient_device_id)),
        cbor::entry(7, Value::uint(r.epoch_id)),
        cbor::entry(8, Value::uint(r.sender_seq)),
    };
    if (with_ciphertext) map.push_back(cbor::entry(9, bytes_value(r.ciphertext)));
    map.push_back(cbor::entry(10, Value::uint(r.created_at)));
    map.push_back(cbor::entry(11, Value::uint(r.expires_at)));
    // Key 12 is written only when both asked for and present, so encode(r, true, false) gives
    // exactly the bytes the signature is computed over.
    if (with_signature && r.signature) map.push_back(cbor::entry(12, bytes_value(*r.signature)));
    return cbor::encode(Value::map(std::move(map)));
}

// The session moves by one position per operation; both counters that could wrap are
// checked before any key is touched, so a refused step leaves the session as it was.
std::expected<void, ChatError> check_room_to_advance(const session::DmSessionState& s,
                                                     bool sending) {
    if (sending && s.ratchet.send_seq == kMax) return envelope("send sequence overflow");
    if (!sending && s.ratchet.receive_seq == kMax) return envelope("receive sequence overflow");
    // Checked for both directions, since sending and receiving each advance the state generation.
    if (s.state_generation == kMax) return envelope("session state generation overflow");
    return {};
}

}  // namespace

// Full wire form with ciphertext; the signature is included only if include_signature is set and
// the record holds one.
Bytes encode_dm_message_record(const DmMessageRecord& record, bool include_signature) {
    return encode(record, true, include_signature);
}

// Leaves out the ciphertext, which is the AEAD output, and the signature, computed afterwards;
// every other header field is authenticated, so changing any of them makes chacha20poly1305_open
// fail.
Bytes dm_message_associated_data(const DmMessageRecord& record) {
    return encode(record, false, false);
}

// Hashes a 4-byte little-endian length (32), the sender xid, then sender_seq and epoch_id as 8
// little-endian bytes each. Distinct (sender, seq, epoch) triples therefore give distinct hash
// inputs.
std::array<std::uint8_t, 12> derive_v3_message_nonce(std::span<const std::uint8_t, 32> sender_xid,
                                                     std::uint64_t sender_seq,
                                                     std::uint64_t epoch_id) {
    std::array<std::uint8_t, 4 + 32 + 8 + 8> input{};
    // Length 32 as a little-endian u32; bytes 1 to 3 stay zero from the value-initialised array.
    input[0] = 32;
    std::copy(sender_xid.begin(), sender_xid.end(), input.begin() + 4);
    for (int i = 0; i < 8; ++i) {
        // Byte i takes bits 8i to 8i+7, e.g. sender_seq 258 writes 2 at index 36 and 1 at index
        // 37.
        input[36 + i] = static_cast<std::uint8_t>(sender_seq >> (8 * i));
        input[44 + i] = static_cast<std::uint8_t>(epoch_id >> (8 * i));
    }
    const auto digest = primitives::sha256(input);
    std::array<std::uint8_t, 12> nonce;
    // Keeps the first 12 digest bytes, the nonce size ChaCha20-Poly1305 takes here.
    std::copy_n(digest.begin(), 12, nonce.begin());
    return nonce;
}

std::expected<DmMessageRecord, ChatError> DmMessageRecord::from_cbor_data(
    std::span<const std::uint8_t> bytes) {
    auto value = cbor::decode(bytes);
    if (!value) return encoding(std::move(value.error()));
    auto map = cbor::as_map(*value);
    if (!map) return encoding(std::move(map.error()));
    // Every field is read before any error check; failures are collected by the reader and tested
    // once through f.ok().
    detail::FieldReader f(**map);
    DmMessageRecord r;
    // The signature is optional and read only when key 12 exists; when present it is read as a
    // fixed 64-byte value.
    if (f.has(12)) r.signature = f.fixed<64>(12, "signature");
    r.version = f.u64(0);
    r.kind = f.u64(1);
    r.room_id = f.fixed<32>(2, "room_id");
    r.sender_xid = f.fixed<32>(3, "sender_xid");
    r.sender_device_id = f.text(4);
    r.recipient_xid = f.fixed<32>(5, "recipient_xid");
    r.recipient_device_id = f.text(6);
    r.epoch_id = f.u64(7);
    r.sender_seq = f.u64(8);
    r.ciphertext = f.bytes(9);
    r.created_at = f.u64(10);
    r.expires_at = f.u64(11);
    if (!f.ok()) return encoding(std::move(f.error()));
    return r;
}

// Order matters: counters are checked and the key derived before anything changes, and the chain
// advances only after sealing succeeds, so any earlier failure leaves the session untouched.
std::expected<DmMessageRecord, ChatError> encrypt_unsigned_dm_message(
    session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
    std::uint64_t created_at, std::uint64_t expires_at) {
    if (auto ok = check_room_to_advance(session, true); !ok)
        return std::unexpected(std::move(ok.error()));
    auto& ratchet = session.ratchet;
    // The message key comes from the current send chain key at send_seq, before the chain
    // advances.
    auto key = ratchet::derive_message_key(ratchet.send_chain_key.span(), ratchet.send_seq);
    if (!key) return std::unexpected(std::move(key.error()));
    DmMessageRecord r;
    r.room_id = session.room_id;
    r.sender_xid = session.local_xid;
    r.sender_device_id = session.local_device_id;
    r.recipient_xid = session.remote_xid;
    r.recipient_device_id = session.remote_device_id;
    r.epoch_id = session.epoch_id;
    r.sender_seq = session.next_send_seq;
    r.created_at = created_at;
    r.expires_at = expires_at;
    const auto nonce = derive_v3_message_nonce(r.sender_xid, r.sender_seq, r.epoch_id);
    // Associated data is taken after all header fields are set and before the ciphertext exists.
    auto sealed = primitives::chacha20poly1305_seal(key->span(), nonce,
                                                    dm_message_associated_data(r), plaintext);
    if (!sealed)
        return std::unexpected(ChatError::encryption_failed("v3 dm encrypt: " + sealed.error()));
    r.ciphertext = std::move(*sealed);
    // Cannot fail now: both counters were checked above.
    if (auto ok = ratchet.advance_send_chain(); !ok) return std::unexpected(std::move(ok.error()));
    // Copies the advanced position so the next record carries the sequence of the next key.
    session.next_send_seq = ratchet.send_seq;
    if (auto ok = session.advance_state_generation(); !ok)
        return std::unexpected(std::move(ok.error()));
    return r;
}

std::expected<DmMessageRecord, ChatError> encrypt_dm_message(
    session::DmSessionState& session, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t, 32> signing_seed, std::uint64_t created_at,
    std::uint64_t expires_at) {
    // A failed encryption is returned as is, with no signature attached.
    auto record = encrypt_unsigned_dm_message(session, plaintext, created_at, expires_at);
    if (!record) return record;
    record->signature =
        velmora_crypto::detail::ed25519_sign(signing_seed, encode(*record, true, false));
    return record;
}

SignatureCheck verify_dm_message_signature(const DmMessageRecord& record,
                                           std::span<const std::uint8_t, 32> sender_signing_key) {
    // An absent signature yields SignatureCheck::missing() instead of an error; callers decide how
    // to treat it.
    if (!record.signature) return SignatureCheck::missing();
    return detail::check_signature(sender_signing_key, encode(record, true, false),
                                   record.signature, "bad sender device signing key: ");
}

// Mirrors what encrypt_unsigned_dm_message writes: the sender fields must match the session's
// remote side and the recipient fields its local side. sender_seq must equal next_receive_seq
// exactly, so with next_receive_seq 5, a record carrying 4 or 6 is rejected. The signature is
// checked last, after the field checks.
std::expected<void, ChatError> verify_dm_message_for_session(
    const session::DmSessionState& session, const DmMessageRecord& record,
    std::span<const std::uint8_t, 32> sender_signing_key) {
    if (record.version != 3)
        return envelope("unsupported chat v3 message version " + std::to_string(record.version));
    if (record.kind != 0)
        return envelope("unsupported chat v3 message kind " + std::to_string(record.kind));
    if (record.room_id != session.room_id)
        return envelope("message room_id does not match session");
    if (record.sender_xid != session.remote_xid)
        return envelope("message sender_xid does not match session remote");
    if (record.sender_device_id != session.remote_device_id)
        return envelope("message sender_device_id does not match session remote");
    if (record.recipient_xid != session.local_xid)
        return envelope("message recipient_xid does not match session local");
    if (record.recipient_device_id != session.local_device_id)
        return envelope("message recipient_device_id does not match session local");
    if (record.epoch_id != session.epoch_id)
        return envelope("message epoch_id does not match session");
    if (record.sender_seq != session.next_receive_seq)
        return envelope("message sender_seq " + std::to_string(record.sender_seq) +
                        " does not match expected " + std::to_string(session.next_receive_seq));
    return detail::require_valid(verify_dm_message_signature(record, sender_signing_key));
}

// Expects a record already accepted by verify_dm_message_for_session; here the key comes from the
// session's receive position, while the nonce comes from the record's own fields.
std::expected<Bytes, ChatError> decrypt_verified_dm_message(session::DmSessionState& session,
                                                            const DmMessageRecord& record) {
    if (auto ok = check_room_to_advance(session, false); !ok)
        return std::unexpected(std::move(ok.error()));
    auto& ratchet = session.ratchet;
    auto key = ratchet::derive_message_key(ratchet.receive_chain_key.span(), ratchet.receive_seq);
    if (!key) return std::unexpected(std::move(key.error()));
    const auto nonce =
        derive_v3_message_nonce(record.sender_xid, record.sender_seq, record.epoch_id);
    auto plaintext = primitives::chacha20poly1305_open(
        key->span(), nonce, dm_message_associated_data(record), record.ciphertext);
    if (!plaintext)
        return std::unexpected(ChatError::decryption_failed("v3 dm decrypt: " + plaintext.error()));
    // Advanced only after a successful open, so a tampered or mismatched record leaves the receive
    // chain and counters as they were.
    if (auto ok = ratchet.advance_receive_chain(); !ok)
        return std::unexpected(std::move(ok.error()));
    // Keeps next_receive_seq equal to the ratchet position, which the next verify compares
    // sender_seq against.
    session.next_receive_seq = ratchet.receive_seq;
    if (auto ok = session.advance_state_generation(); !ok)
        return std::unexpected(std::move(ok.error()));
    return std::move(*plaintext);
}

}  // namespace velmora_crypto::v3::message
