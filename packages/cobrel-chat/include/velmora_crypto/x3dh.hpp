#pragma once
// X3DH key agreement between two devices: the initiator combines its long-term agreement key
// and a fresh ephemeral key with the responder's published keys; the responder later derives
// the same 32-byte secret from its secrets and the two public keys the initiator sent.
//
// Thread: stateless; any thread may call any function.
// Secrets: identities, shared secrets and DH outputs live in wiping buffers.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::x3dh {

using Key32 = std::array<std::uint8_t, 32>;

// The local device's key material. Move-only; both secrets are wiped on release.
struct X3dhIdentity {
    velmora_secret::SecretArray<32> signing_seed;      // Ed25519 seed (signs init records)
    velmora_secret::SecretArray<32> agreement_secret;  // long-term X25519 secret
    Key32 agreement_public_key{};                      // X25519 public key of agreement_secret

    // Copies both secrets and computes the agreement public key. Returns: the identity.
    static X3dhIdentity from_secrets(std::span<const std::uint8_t, 32> signing_seed,
                                     std::span<const std::uint8_t, 32> agreement_secret);
};

// What the initiator knows of one remote device (from its identity record).
struct X3dhPrekeyBundle {
    std::vector<std::uint8_t> signed_prekey_signature;  // 64 bytes when well formed
    Key32 identity_agreement_key{};                     // X25519
    Key32 signed_prekey{};                              // X25519
    Key32 identity_signing_key{};                       // Ed25519; signed the signed prekey
    std::optional<Key32> one_time_prekey;               // X25519
};

struct X3dhInitiation {
    bool used_one_time_prekey = false;
    velmora_secret::SecretArray<32> shared_secret;
    Key32 ephemeral_public_key{};
};

// Checks the bundle (signing key decodes, signature is 64 bytes and verifies over the signed
// prekey) before drawing anything, then draws one 32-byte ephemeral secret from `random`.
// Returns: the shared secret, the ephemeral public key to send, and whether the one-time
// prekey took part. Errors: X3dhFailed "invalid verifying key: {}", "invalid signature: {}",
// "signed prekey signature verification failed".
std::expected<X3dhInitiation, ChatError> initiate(
    const X3dhIdentity& local, const X3dhPrekeyBundle& bundle,
    velmora_secret::RandomSource& random = velmora_secret::system_random());

// The responder's mirror of the four DH terms. Checks no key: the caller decides whether the
// initiator's keys and prekey ids are acceptable. Returns: the shared secret.
// Errors: those of derive_shared_secret.
std::expected<velmora_secret::SecretArray<32>, ChatError> respond(
    const X3dhIdentity& local, std::span<const std::uint8_t, 32> signed_prekey_secret,
    std::optional<std::span<const std::uint8_t, 32>> one_time_prekey_secret,
    std::span<const std::uint8_t, 32> initiator_agreement_key,
    std::span<const std::uint8_t, 32> initiator_ephemeral_key);

// HKDF-SHA-256, no salt, over DH1 || DH2 || DH3 [|| DH4], info "chat/x3dh/v1".
// Returns: the 32-byte secret. Errors: KeyDerivationFailed "HKDF expand failed: {}" (only a
// broken library).
std::expected<velmora_secret::SecretArray<32>, ChatError> derive_shared_secret(
    std::span<const std::uint8_t, 32> dh1, std::span<const std::uint8_t, 32> dh2,
    std::span<const std::uint8_t, 32> dh3, std::optional<std::span<const std::uint8_t, 32>> dh4);

// HKDF-SHA-256, no salt, over the shared secret, info "chat/x3dh/room_id". Returns: the room id
// (public). Cannot fail: a broken library ends the process through velmora_secret::fatal.
Key32 derive_room_id(std::span<const std::uint8_t, 32> shared_secret);

// RFC 7748 X25519. Returns: the shared point in a wiping buffer; an all-zero result (a
// small-order u) is returned, not refused. x25519_public_key: the scalar times the base point.
velmora_secret::SecretArray<32> x25519(std::span<const std::uint8_t, 32> scalar,
                                       std::span<const std::uint8_t, 32> u);
Key32 x25519_public_key(std::span<const std::uint8_t, 32> secret);

}  // namespace velmora_crypto::x3dh
