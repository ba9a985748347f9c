/*
 * Implements the symmetric primitives: HKDF-SHA-256 and SHA-256 through OpenSSL, ChaCha20-Poly1305
 * through libsodium, and AES-256-GCM through OpenSSL's EVP interface. Both seal paths first pass a
 * summary of their inputs to an optional process-wide observer, held in an atomic pointer and set
 * through set_seal_observer. Failures come back as texts; the OpenSSL paths clear the thread's
 * error queue so a later call does not report a stale error, and both open paths wipe their
 * plaintext buffer when an open fails.
 */
#include "velmora_crypto/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <atomic>
#include <climits>
#include <memory>

#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_crypto::primitives {
namespace {

// Takes the oldest queued OpenSSL error, then clears the rest; when the queue is empty the text is
// just what.
std::unexpected<std::string> openssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    if (code != 0) {
        char buf[256];
        // ERR_error_string_n truncates to the 256-byte buffer and terminates it.
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return std::unexpected(std::move(text));
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The EVP update calls take int lengths, so larger sizes are refused before the casts to int.
bool fits_int(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

// Not owned: set_seal_observer only swaps the pointer, and nothing here deletes it.
std::atomic<SealObserver*> g_seal_observer{nullptr};

void observe_seal(const char* cipher, std::span<const std::uint8_t, 32> key,
                  std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> plaintext) {
    // This acquire load pairs with the acq_rel exchange in set_seal_observer.
    SealObserver* observer = g_seal_observer.load(std::memory_order_acquire);
    if (observer == nullptr) return;
    // The record carries a SHA-256 of the key, not the key itself.
    SealRecord record{cipher, sha256(key), {}, {}};
    std::copy(nonce.begin(), nonce.end(), record.nonce.begin());
    velmora_secret::ensure_sodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // The AAD length goes first as 8 little-endian bytes, which fixes the boundary between AAD and
    // plaintext: AAD "ab" with plaintext "c" and AAD "a" with plaintext "bc" hash differently.
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(aad.size() >> (8 * i));
    crypto_hash_sha256_update(&state, length, sizeof length);
    crypto_hash_sha256_update(&state, aad.data(), aad.size());
    crypto_hash_sha256_update(&state, plaintext.data(), plaintext.size());
    crypto_hash_sha256_final(&state, record.input_hash.data());
    // Called on the sealing thread before the cipher runs, so a seal that then fails is still
    // reported.
    observer->on_seal(record);
}

}  // namespace

std::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out) {
    // HKDF can produce at most 255 hash blocks, 255 * 32 = 8160 bytes with SHA-256.
    if (out.size() > 255 * 32) return std::unexpected(std::string("invalid output length"));
    // The algorithm and a fresh context are fetched on every call and freed by the unique_ptrs on
    // every return.
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          &EVP_KDF_free);
    if (!kdf) return openssl_error("HKDF unavailable");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  &EVP_KDF_CTX_free);
    if (!ctx) return openssl_error("HKDF unavailable");
    // An empty salt is replaced by 32 zero bytes, the salt RFC 5869 uses when none is given.
    static const std::uint8_t kZeroSalt[32] = {};
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    std::size_t n = 0;
    // The OSSL_PARAM constructors take non-const pointers, hence the mutable digest name and the
    // const_casts.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.empty() ? kZeroSalt : salt.data()),
        salt.empty() ? sizeof kZeroSalt : salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size());
    // Four parameters plus the terminator fill all five slots.
    params[n++] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return openssl_error("HKDF derivation failed");
    return {};
}

SealObserver* set_seal_observer(SealObserver* observer) {
    return g_seal_observer.exchange(observer, std::memory_order_acq_rel);
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out;
    SHA256(data.data(), data.size(), out.data());
    return out;
}

std::expected<Bytes, std::string> chacha20poly1305_seal(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> plaintext) {
    velmora_secret::ensure_sodium();
    observe_seal("chacha20-poly1305", key, nonce, aad, plaintext);
    // Room for a ciphertext as long as the plaintext plus the appended tag; written then trims to
    // the length libsodium reports.
    Bytes out(plaintext.size() + kTagSize);
    unsigned long long written = 0;
    // The IETF variant takes a 12-byte nonce; the nullptr is the unused secret nonce.
    if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(),
                                                  plaintext.size(), aad.data(), aad.size(), nullptr,
                                                  nonce.data(), key.data()) != 0)
        return std::unexpected(std::string(kAeadSealFailed));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<Bytes, std::string> chacha20poly1305_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> ciphertext) {
    velmora_secret::ensure_sodium();
    // Refused before the subtraction below, which would wrap for inputs shorter than the tag.
    if (ciphertext.size() < kTagSize) return std::unexpected(std::string(kAeadOpenFailed));
    Bytes out(ciphertext.size() - kTagSize);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                  ciphertext.size(), aad.data(), aad.size(),
                                                  nonce.data(), key.data()) != 0) {
        // Cleared so that no bytes in the buffer outlive a failed open.
        velmora_secret::wipe(out);
        return std::unexpected(std::string(kAeadOpenFailed));
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::expected<void, std::string> aes256gcm_seal_into(std::span<const std::uint8_t, 32> key,
                                                     std::span<const std::uint8_t, 12> nonce,
                                                     std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out) {
    // out must be exactly plaintext plus tag; it receives the ciphertext followed by the tag.
    if (!fits_int(plaintext.size()) || !fits_int(aad.size()) ||
        out.size() != plaintext.size() + kTagSize)
        return std::unexpected(std::string(kAeadSealFailed));
    observe_seal("aes-256-gcm", key, nonce, aad, plaintext);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // AAD goes in with a null output pointer and is skipped when empty; the tag is written at out
    // + plaintext.size(), after the ciphertext.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                           static_cast<int>(aad.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + plaintext.size()) != 1) {
        // Cleared so the failure does not linger in the queue for the next openssl_error.
        ERR_clear_error();
        return std::unexpected(std::string(kAeadSealFailed));
    }
    return {};
}

// Allocates the output and delegates to aes256gcm_seal_into.
std::expected<Bytes, std::string> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                 std::span<const std::uint8_t, 12> nonce,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> plaintext) {
    Bytes out(plaintext.size() + kTagSize);
    if (auto r = aes256gcm_seal_into(key, nonce, aad, plaintext, out); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Bytes, std::string> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                 std::span<const std::uint8_t, 12> nonce,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> ciphertext) {
    if (ciphertext.size() < kTagSize || !fits_int(ciphertext.size()) || !fits_int(aad.size()))
        return std::unexpected(std::string(kAeadOpenFailed));
    // A 50-byte input with a 16-byte tag leaves a 34-byte body; the tag is the last 16 bytes.
    const std::size_t body = ciphertext.size() - kTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes out(body);
    std::uint8_t tag[kTagSize];
    std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), ciphertext.end(), tag);
    int len = 0;
    // The expected tag is set before the final call, which is where it is checked; a mismatch
    // fails there.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                           static_cast<int>(aad.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(), static_cast<int>(body)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
        ERR_clear_error();
        // DecryptUpdate has already written unauthenticated plaintext into out, so it is wiped
        // before the error is returned.
        velmora_secret::wipe(out);
        return std::unexpected(std::string(kAeadOpenFailed));
    }
    return out;
}

}  // namespace velmora_crypto::primitives
