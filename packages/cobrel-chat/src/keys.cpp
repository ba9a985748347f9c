#include "keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmora_crypto/primitives.hpp"
#include "velmora_ed25519/ed25519.hpp"
#include "velmora_secret/fatal.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_crypto::detail {

namespace {

using velmora_secret::SecretArray;

using velmora_secret::ensure_sodium;

}  // namespace

std::expected<SecretArray<32>, std::string> hkdf32(std::span<const std::uint8_t> ikm,
                                                   std::span<const std::uint8_t> info) {
    SecretArray<32> out;
    if (auto ok = primitives::hkdf_sha256({}, ikm, info, out.span()); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

SecretArray<32> x25519(std::span<const std::uint8_t, 32> scalar,
                       std::span<const std::uint8_t, 32> u) {
    ensure_sodium();
    SecretArray<32> out;
    // libsodium refuses exactly the u values whose result would be all zeros (small-order
    // points in any of their encodings) and reports -1 with the output untouched or zero.
    // The ladder with a clamped scalar sends each such point to the identity, whose u is 0,
    // so the refusal is the all-zero result.
    if (crypto_scalarmult_curve25519(out.data(), scalar.data(), u.data()) != 0)
        velmora_secret::wipe(out.span());
    return out;
}

Bytes32 x25519_public_key(std::span<const std::uint8_t, 32> secret) {
    ensure_sodium();
    Bytes32 out;
    // The clamped scalar is never 0 mod the group order, so the base multiple cannot be 0.
    if (crypto_scalarmult_curve25519_base(out.data(), secret.data()) != 0)
        velmora_secret::fatal("velmora_crypto", "X25519 base multiplication failed");
    return out;
}

SecretArray<64> ed25519_expand(std::span<const std::uint8_t, 32> seed) {
    ensure_sodium();
    Bytes32 pk;
    SecretArray<64> sk;
    if (crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0)
        velmora_secret::fatal("velmora_crypto", "signature operation failed");
    return sk;
}

Signature64 ed25519_sign_expanded(const SecretArray<64>& key,
                                  std::span<const std::uint8_t> message) {
    Signature64 sig;
    if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.data()) != 0)
        velmora_secret::fatal("velmora_crypto", "signature operation failed");
    return sig;
}

Signature64 ed25519_sign(std::span<const std::uint8_t, 32> seed,
                         std::span<const std::uint8_t> message) {
    return ed25519_sign_expanded(ed25519_expand(seed), message);
}

std::optional<std::string> ed25519_key_fault(std::span<const std::uint8_t, 32> public_key) {
    if (auto ok = velmora_ed25519::decompress(public_key); !ok) return std::move(ok.error());
    return std::nullopt;
}

Ed25519Outcome ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                              std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t, 64> signature) {
    auto ok = velmora_ed25519::verify(public_key, message, signature);
    if (ok) return {Ed25519Outcome::Kind::verified, {}};
    if (ok.error() == velmora_ed25519::VerifyError::KeyNotAPoint)
        return {Ed25519Outcome::Kind::bad_key, std::string(velmora_ed25519::kNotAPoint)};
    return {Ed25519Outcome::Kind::bad_signature, "signature does not verify"};
}

}  // namespace velmora_crypto::detail
