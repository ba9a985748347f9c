/*
 * Wraps libsodium and the velmora_ed25519 module into the primitives the chat code builds on:
 * SHA-256, HMAC-based HKDF in a fixed 32-byte form and a general form, X25519, Ed25519 keys,
 * signing and checking, and ChaCha20-Poly1305 (IETF) sealing and opening. Every exported function
 * that calls libsodium directly calls ensure_sodium first, so callers need no start-up step of
 * their own. Secret intermediates such as HMAC state, pseudorandom keys and expanded signing keys
 * are held in wiping buffers or wiped explicitly. Failures that only a broken library could cause
 * end the process through fatal, while failures that depend on input come back as error strings or
 * outcome values.
 */
#include "curve25519.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "velmora_ed25519/ed25519.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_crypto::detail {

namespace {

using velmora_secret::SecretArray;

// Failures of primitives that cannot fail on valid input (or of library start-up): nothing a
// caller could handle, so the process stops rather than go on with garbage.
[[noreturn]] void fatal(const char* what) {
    // The reason goes to stderr before abort, because abort ends the process without unwinding.
    std::fprintf(stderr, "velmora_crypto: %s\n", what);
    std::abort();
}

using velmora_secret::ensure_sodium;

// HMAC-SHA-256 of the concatenated message parts under `key`.
void hmac_sha256(std::span<const std::uint8_t> key,
                 std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t* out) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    for (auto part : parts)
        crypto_auth_hmacsha256_update(&st, part.data(), part.size());
    crypto_auth_hmacsha256_final(&st, out);
    // The HMAC state holds pads derived from the key, so it is wiped before returning.
    velmora_secret::wipe(&st, sizeof st);
}

}  // namespace

// Hashes the parts as one concatenated message, so {a, b} gives the same digest as a single span
// holding a followed by b.
Bytes32 sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    ensure_sodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (auto part : parts)
        crypto_hash_sha256_update(&st, part.data(), part.size());
    Bytes32 out;
    crypto_hash_sha256_final(&st, out.data());
    return out;
}

// The output equals the hash length, so expand needs only one block, T(1) = HMAC(PRK, info ||
// 0x01), with no earlier block to chain in.
SecretArray<32> hkdf_sha256_32(std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> info) {
    ensure_sodium();
    // Extract with the RFC's default salt (HashLen zero bytes), then one block of expand.
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    SecretArray<32> prk;
    hmac_sha256(zero_salt, {ikm}, prk.data());
    static constexpr std::uint8_t counter = 1;
    SecretArray<32> okm;
    hmac_sha256(prk.span(), {info, std::span<const std::uint8_t>(&counter, 1)}, okm.data());
    return okm;
}

std::expected<velmora_secret::SecretBytes, std::string> hkdf_sha256(
    std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
    std::span<const std::uint8_t> info, std::size_t length) {
    ensure_sodium();
    // The block counter is one byte, so at most 255 blocks of 32 bytes (8160 bytes) can be
    // produced. Anything longer is refused before any work is done.
    if (length > 255 * 32) return std::unexpected(std::string("invalid output length"));
    static constexpr std::array<std::uint8_t, 32> zero_salt{};
    SecretArray<32> prk;
    // An empty salt stands for the default salt of 32 zero bytes.
    hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(zero_salt) : salt, {ikm}, prk.data());
    velmora_secret::SecretBytes okm(length);
    SecretArray<32> block;
    std::size_t block_len = 0;
    // Each block is T(i) = HMAC(PRK, T(i-1) || info || i), and block_len 0 makes T(0) empty. For
    // length 40, block 1 supplies 32 bytes and block 2 its first 8, leaving done at 40. A length
    // of 0 skips the loop and returns an empty buffer.
    for (std::size_t done = 0, i = 1; done < length; ++i) {
        // The length check keeps i at 255 or below, so the narrowing loses nothing.
        const auto counter = static_cast<std::uint8_t>(i);
        hmac_sha256(prk.span(),
                    {std::span<const std::uint8_t>(block.data(), block_len), info,
                     std::span<const std::uint8_t>(&counter, 1)},
                    block.data());
        block_len = 32;
        const std::size_t take = std::min<std::size_t>(32, length - done);
        std::copy_n(block.data(), take, okm.data() + done);
        done += take;
    }
    return okm;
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
        fatal("X25519 base multiplication failed");
    return out;
}

// Derives the full key pair from the seed and returns only its public half. The 64-byte secret key
// stays in a wiping buffer.
Bytes32 ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
    ensure_sodium();
    Bytes32 pk;
    SecretArray<64> sk;
    if (crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0)
        fatal("signature operation failed");
    return pk;
}

// Rebuilds the key pair from the seed on every call, then signs detached. Ed25519 is
// deterministic, so the same seed and message always give the same signature.
Signature64 ed25519_sign(std::span<const std::uint8_t, 32> seed,
                         std::span<const std::uint8_t> message) {
    ensure_sodium();
    Bytes32 pk;
    SecretArray<64> sk;
    if (crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data()) != 0)
        fatal("signature operation failed");
    Signature64 sig;
    if (crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data()) != 0)
        fatal("signature operation failed");
    return sig;
}

// Returns the decompression error text when the key is not a curve point, and nullopt when it
// decodes.
std::optional<std::string> ed25519_key_fault(std::span<const std::uint8_t, 32> public_key) {
    if (auto ok = velmora_ed25519::decompress(public_key); !ok) return std::move(ok.error());
    return std::nullopt;
}

// Separates a key that is not a point from a signature that fails, so callers can report which of
// the two went wrong.
Ed25519Outcome ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                              std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t, 64> signature) {
    auto ok = velmora_ed25519::verify(public_key, message, signature);
    if (ok) return {Ed25519Outcome::Kind::verified, {}};
    if (ok.error() == velmora_ed25519::VerifyError::KeyNotAPoint)
        return {Ed25519Outcome::Kind::bad_key, std::string(velmora_ed25519::kNotAPoint)};
    return {Ed25519Outcome::Kind::bad_signature, "signature does not verify"};
}

std::vector<std::uint8_t> chacha20poly1305_seal(std::span<const std::uint8_t, 32> key,
                                                std::span<const std::uint8_t, 12> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    // The output has room for the plaintext plus the 16-byte tag, and no secret nonce is passed
    // because the IETF construction takes none.
    std::vector<std::uint8_t> out(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(),
                                              plaintext.size(), aad.data(), aad.size(), nullptr,
                                              nonce.data(), key.data());
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> chacha20poly1305_open(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
    std::span<const std::uint8_t> aad, std::span<const std::uint8_t> ciphertext) {
    ensure_sodium();
    // Inputs shorter than the tag are refused first, because subtracting the tag length would
    // otherwise wrap the unsigned size.
    if (ciphertext.size() < crypto_aead_chacha20poly1305_ietf_ABYTES)
        return std::unexpected(std::string("ciphertext shorter than the tag"));
    std::vector<std::uint8_t> out(ciphertext.size() - crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    // When the tag does not match, the partly filled buffer is dropped and only the error text is
    // returned.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                  ciphertext.size(), aad.data(), aad.size(),
                                                  nonce.data(), key.data()) != 0)
        return std::unexpected(std::string("authentication tag does not match"));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace velmora_crypto::detail
