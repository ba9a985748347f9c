/*
 * Encrypts one plaintext for several X25519 recipients. A random content key seals the body with
 * ChaCha20-Poly1305, and that key is then sealed again for each recipient under a key made by HKDF
 * from a fresh ephemeral X25519 exchange. The wrap nonce is never stored: both sides rebuild it
 * from the ephemeral public key and the recipient's public key. Unsealing tries every wrap with
 * the recipient's secret, and the first one that opens decrypts the body, which is stored as nonce
 * followed by ciphertext and tag.
 */
#include "velmora_crypto/sealed.hpp"

#include <algorithm>
#include <string_view>

#include "keys.hpp"
#include "velmora_crypto/primitives.hpp"

namespace velmora_crypto::sealed {

namespace {

using velmora_secret::SecretArray;

// HKDF info label for wrap keys. Changing it changes every derived wrap key, so wraps made under
// the old label would no longer open.
constexpr std::string_view kWrapInfo = "sealed-wrap-v1";

// Both sides call this. The sender passes the ephemeral secret and the recipient's public key, and
// the recipient passes its own secret and the ephemeral public key. X25519 gives both the same
// shared secret, so both get the same HKDF output.
std::expected<SecretArray<32>, std::string> wrap_key(std::span<const std::uint8_t, 32> secret,
                                                     std::span<const std::uint8_t, 32> peer) {
    const auto shared = detail::x25519(secret, peer);
    return detail::hkdf32(shared.span(), detail::bytes_of(kWrapInfo));
}

}  // namespace

// The nonce is the first 12 bytes of SHA-256(ephemeral || recipient), built from the two 32-byte
// public keys in a 64-byte buffer. It uses only public values, so the recipient can rebuild it
// without anything stored beside the wrap.
std::array<std::uint8_t, 12> derive_wrap_nonce(std::span<const std::uint8_t, 32> ephemeral,
                                               std::span<const std::uint8_t, 32> recipient) {
    std::array<std::uint8_t, 64> input;
    std::copy(ephemeral.begin(), ephemeral.end(), input.begin());
    std::copy(recipient.begin(), recipient.end(), input.begin() + 32);
    const auto digest = primitives::sha256(input);
    std::array<std::uint8_t, 12> nonce;
    std::copy_n(digest.begin(), 12, nonce.begin());
    return nonce;
}

std::expected<RecipientWrap, ChatError> wrap_key_for_recipient(
    std::span<const std::uint8_t, 32> content_key, std::span<const std::uint8_t, 32> recipient,
    velmora_secret::RandomSource& random) {
    // A new ephemeral secret is drawn for each wrap, so each recipient's wrap key comes from its
    // own exchange.
    SecretArray<32> ephemeral;
    random.fill(ephemeral.span());
    RecipientWrap wrap;
    wrap.ephemeral_public_key = detail::x25519_public_key(ephemeral.span());
    auto key = wrap_key(ephemeral.span(), recipient);
    if (!key)
        return std::unexpected(ChatError::key_derivation_failed("HKDF expand: " + key.error()));
    // This must take the same ephemeral public key and recipient key that unseal_as_recipient
    // passes, or the recipient's open fails.
    const auto nonce = derive_wrap_nonce(wrap.ephemeral_public_key, recipient);
    // There is no associated data, and the plaintext is the 32-byte content key. The recipient
    // rejects any opened key that is not exactly 32 bytes.
    auto sealed = primitives::chacha20poly1305_seal(key->span(), nonce, {}, content_key);
    if (!sealed)
        return std::unexpected(
            ChatError::encryption_failed("ChaCha20-Poly1305 encrypt: " + sealed.error()));
    wrap.wrapped_key = std::move(*sealed);
    return wrap;
}

std::expected<SealedMessage, ChatError> seal_for_recipients(std::span<const std::uint8_t> plaintext,
                                                            std::span<const Key32> recipients,
                                                            velmora_secret::RandomSource& random) {
    // The content key and body nonce are random for every message. The same content key is then
    // wrapped for every recipient.
    SecretArray<32> content_key;
    random.fill(content_key.span());
    std::array<std::uint8_t, primitives::kNonceSize> nonce;
    random.fill(nonce);
    auto body = primitives::chacha20poly1305_seal(content_key.span(), nonce, {}, plaintext);
    if (!body)
        return std::unexpected(
            ChatError::encryption_failed("ChaCha20-Poly1305 encrypt: " + body.error()));
    SealedMessage out;
    // The stored layout is nonce || ciphertext-with-tag. unseal_as_recipient splits it at
    // kNonceSize.
    out.ciphertext.reserve(nonce.size() + body->size());
    out.ciphertext.insert(out.ciphertext.end(), nonce.begin(), nonce.end());
    out.ciphertext.insert(out.ciphertext.end(), body->begin(), body->end());
    out.wraps.reserve(recipients.size());
    // Wraps follow the order of the recipients. The first failed wrap aborts the whole call, and
    // no partial message is returned.
    for (const auto& recipient : recipients) {
        auto wrap = wrap_key_for_recipient(content_key.span(), recipient, random);
        if (!wrap) return std::unexpected(std::move(wrap.error()));
        out.wraps.push_back(std::move(*wrap));
    }
    return out;
}

std::expected<Bytes, ChatError> unseal_as_recipient(const SealedMessage& message,
                                                    std::span<const std::uint8_t, 32> secret,
                                                    std::span<const std::uint8_t, 32> public_key) {
    // Trial decryption: wraps meant for other recipients fail the AEAD open and are skipped. A
    // failed key derivation is skipped the same way.
    for (const auto& wrap : message.wraps) {
        auto key = wrap_key(secret, wrap.ephemeral_public_key);
        if (!key) continue;
        const auto nonce = derive_wrap_nonce(wrap.ephemeral_public_key, public_key);
        auto opened = primitives::chacha20poly1305_open(key->span(), nonce, {}, wrap.wrapped_key);
        if (!opened) continue;
        // Wipes the opened key buffer on every exit from this iteration, including the continue
        // taken on a wrong length.
        velmora_secret::WipeOnExit wipe_opened(*opened);
        if (opened->size() != 32) continue;
        // The ciphertext length is checked only once a wrap has opened, so a short body is a hard
        // error here rather than a reason to try the next wrap.
        if (message.ciphertext.size() < primitives::kNonceSize)
            return std::unexpected(
                ChatError::decryption_failed("ciphertext too short to contain nonce"));
        SecretArray<32> content_key(std::span<const std::uint8_t, 32>(opened->data(), 32));
        const std::span<const std::uint8_t> all(message.ciphertext);
        auto plaintext = primitives::chacha20poly1305_open(content_key.span(),
                                                           all.first<primitives::kNonceSize>(), {},
                                                           all.subspan(primitives::kNonceSize));
        // Once a wrap has opened, a failure of the body open ends the call; no later wrap is
        // tried.
        if (!plaintext)
            return std::unexpected(
                ChatError::decryption_failed("ChaCha20-Poly1305 decrypt: " + plaintext.error()));
        return std::move(*plaintext);
    }
    // Also reached when message.wraps is empty.
    return std::unexpected(ChatError::decryption_failed("no matching recipient wrap found"));
}

}  // namespace velmora_crypto::sealed
