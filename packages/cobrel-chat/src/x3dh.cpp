/*
 * Runs a three- or four-value X25519 handshake and derives a 32-byte shared secret and a room id
 * from it. initiate checks the signature on the peer's prekey bundle, makes a fresh ephemeral key
 * and computes the DH values. respond computes the same values from the other side's secrets and
 * the initiator's public keys. Both feed derive_shared_secret, which concatenates the values in a
 * fixed order and runs HKDF, so the two sides agree only when each DH pairs with its counterpart.
 * derive_room_id is a second HKDF, applied to that secret.
 */
#include "velmora_crypto/x3dh.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys.hpp"
#include "velmora_secret/fatal.hpp"

namespace velmora_crypto::x3dh {

namespace {

using velmora_secret::SecretArray;

// The two HKDF calls use separate info labels, so the room id is a different output from the
// shared secret even though it is derived from it.
constexpr std::string_view kSharedSecretInfo = "chat/x3dh/v1";
constexpr std::string_view kRoomIdInfo = "chat/x3dh/room_id";

}  // namespace

X3dhIdentity X3dhIdentity::from_secrets(std::span<const std::uint8_t, 32> signing_seed,
                                        std::span<const std::uint8_t, 32> agreement_secret) {
    X3dhIdentity id;
    id.signing_seed = SecretArray<32>(signing_seed);
    id.agreement_secret = SecretArray<32>(agreement_secret);
    // The public agreement key is computed from the secret passed in, so the stored pair always
    // corresponds.
    id.agreement_public_key = detail::x25519_public_key(agreement_secret);
    return id;
}

SecretArray<32> x25519(std::span<const std::uint8_t, 32> scalar,
                       std::span<const std::uint8_t, 32> u) {
    return detail::x25519(scalar, u);
}

Key32 x25519_public_key(std::span<const std::uint8_t, 32> secret) {
    return detail::x25519_public_key(secret);
}

std::expected<SecretArray<32>, ChatError> derive_shared_secret(
    std::span<const std::uint8_t, 32> dh1, std::span<const std::uint8_t, 32> dh2,
    std::span<const std::uint8_t, 32> dh3, std::optional<std::span<const std::uint8_t, 32>> dh4) {
    // 96 bytes hold three DH values and 128 hold four. Each value takes a fixed 32-byte slot, for
    // example dh3 at offsets 64-95.
    velmora_secret::SecretBytes ikm(dh4 ? 128 : 96);
    std::copy(dh1.begin(), dh1.end(), ikm.data());
    std::copy(dh2.begin(), dh2.end(), ikm.data() + 32);
    std::copy(dh3.begin(), dh3.end(), ikm.data() + 64);
    // Slot order matters. Swapping any two values changes the HKDF input and so changes the
    // secret.
    if (dh4) std::copy(dh4->begin(), dh4->end(), ikm.data() + 96);
    auto secret = detail::hkdf32(ikm.span(), detail::bytes_of(kSharedSecretInfo));
    if (!secret)
        return std::unexpected(
            ChatError::key_derivation_failed("HKDF expand failed: " + secret.error()));
    return std::move(*secret);
}

Key32 derive_room_id(std::span<const std::uint8_t, 32> shared_secret) {
    auto out = detail::hkdf32(shared_secret, detail::bytes_of(kRoomIdInfo));
    if (!out) {
        // 32 bytes are far below HKDF's limit: only a broken library gets here.
        velmora_secret::fatal("", "HKDF expand for room_id is infallible with 32-byte output");
    }
    Key32 room;
    std::copy(out->span().begin(), out->span().end(), room.begin());
    return room;
}

std::expected<X3dhInitiation, ChatError> initiate(const X3dhIdentity& local,
                                                  const X3dhPrekeyBundle& bundle,
                                                  velmora_secret::RandomSource& random) {
    // The signing key is checked for decodability first, so a malformed key gives its own message
    // instead of the generic verification failure.
    if (auto fault = detail::ed25519_key_fault(bundle.identity_signing_key))
        return std::unexpected(ChatError::x3dh_failed("invalid verifying key: " + *fault));
    // The length is checked before the signature is viewed as a fixed 64-byte span below.
    if (bundle.signed_prekey_signature.size() != 64)
        return std::unexpected(
            ChatError::x3dh_failed("invalid signature: signature must be 64 bytes, got " +
                                   std::to_string(bundle.signed_prekey_signature.size())));
    const auto outcome = detail::ed25519_verify(
        bundle.identity_signing_key, bundle.signed_prekey,
        std::span<const std::uint8_t, 64>(bundle.signed_prekey_signature.data(), 64));
    // Every outcome other than verified, whether a bad key or a bad signature, is reported with
    // the same text.
    if (outcome.kind != detail::Ed25519Outcome::Kind::verified)
        return std::unexpected(
            ChatError::x3dh_failed("signed prekey signature verification failed"));

    // The ephemeral secret exists only inside this call. Only its public key goes into the result
    // for the responder.
    SecretArray<32> ephemeral;
    random.fill(ephemeral.span());
    X3dhInitiation result;
    result.ephemeral_public_key = detail::x25519_public_key(ephemeral.span());

    // On the initiator side, dh1 pairs the local identity with the signed prekey, dh2 pairs the
    // ephemeral with the peer identity, and dh3 pairs the ephemeral with the signed prekey.
    // respond computes the mirrored pairs, and X25519 gives equal outputs for each mirrored pair.
    const auto dh1 = detail::x25519(local.agreement_secret.span(), bundle.signed_prekey);
    const auto dh2 = detail::x25519(ephemeral.span(), bundle.identity_agreement_key);
    const auto dh3 = detail::x25519(ephemeral.span(), bundle.signed_prekey);
    std::optional<SecretArray<32>> dh4;
    // The fourth value is computed only when the bundle offers a one-time prekey.
    // used_one_time_prekey tells the responder to supply the matching secret.
    if (bundle.one_time_prekey) dh4 = detail::x25519(ephemeral.span(), *bundle.one_time_prekey);
    auto shared = derive_shared_secret(
        dh1.span(), dh2.span(), dh3.span(),
        dh4 ? std::optional<std::span<const std::uint8_t, 32>>(dh4->span()) : std::nullopt);
    if (!shared) return std::unexpected(std::move(shared.error()));
    // Set only after derivation succeeds, so a failed call returns no partial result.
    result.used_one_time_prekey = dh4.has_value();
    result.shared_secret = std::move(*shared);
    return result;
}

std::expected<SecretArray<32>, ChatError> respond(
    const X3dhIdentity& local, std::span<const std::uint8_t, 32> signed_prekey_secret,
    std::optional<std::span<const std::uint8_t, 32>> one_time_prekey_secret,
    std::span<const std::uint8_t, 32> initiator_agreement_key,
    std::span<const std::uint8_t, 32> initiator_ephemeral_key) {
    // Mirror of initiate: signed prekey with the initiator identity, local identity with the
    // ephemeral, signed prekey with the ephemeral, and optionally the one-time prekey with the
    // ephemeral, all in the same slot order.
    const auto dh1 = detail::x25519(signed_prekey_secret, initiator_agreement_key);
    const auto dh2 = detail::x25519(local.agreement_secret.span(), initiator_ephemeral_key);
    const auto dh3 = detail::x25519(signed_prekey_secret, initiator_ephemeral_key);
    std::optional<SecretArray<32>> dh4;
    // If the two sides disagree on the one-time prekey, the input is 96 bytes on one side and 128
    // on the other, and the secrets differ.
    if (one_time_prekey_secret)
        dh4 = detail::x25519(*one_time_prekey_secret, initiator_ephemeral_key);
    return derive_shared_secret(
        dh1.span(), dh2.span(), dh3.span(),
        dh4 ? std::optional<std::span<const std::uint8_t, 32>>(dh4->span()) : std::nullopt);
}

}  // namespace velmora_crypto::x3dh
