#pragma once
// The symmetric primitives the chat generations share, over OpenSSL and libsodium: HKDF-SHA256,
// SHA-256, ChaCha20-Poly1305 (RFC 8439) and AES-256-GCM, each with a 12-byte nonce and the
// 16-byte tag appended to the ciphertext. Failures are short texts the callers wrap in their
// own ChatError.
//
// Thread: any thread; the only shared state is the test hook's atomic observer pointer.
// Secrets: keys are only borrowed, and no copy is kept. Opened plaintext is returned in a plain
// vector (the caller wipes it if it must); a failed open wipes what it wrote.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora_crypto::primitives {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// HKDF (RFC 5869) with SHA-256; an empty salt means the hash-length block of zero bytes.
// Fills `out`. Errors: "invalid output length" (more than 255 * 32 bytes), "HKDF unavailable",
// "HKDF derivation failed", with OpenSSL's reason appended after ": " when it gives one.
std::expected<void, std::string> hkdf_sha256(std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> ikm,
                                             std::span<const std::uint8_t> info,
                                             std::span<std::uint8_t> out);

// Returns: the SHA-256 digest.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// Seal: plaintext -> ciphertext || tag. Open fails for input shorter than the tag or a tag
// mismatch, and writes no plaintext then.
// Returns: ciphertext || tag; the plaintext. Errors: kAeadSealFailed (a length the library cannot
// take), kAeadOpenFailed (short input or failed authentication; nothing else is told).
std::expected<Bytes, std::string> chacha20poly1305_seal(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> plaintext);
std::expected<Bytes, std::string> chacha20poly1305_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> ciphertext);

std::expected<Bytes, std::string> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                 std::span<const std::uint8_t, 12> nonce,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> plaintext);
// The same into a caller's buffer of exactly plaintext.size() + kTagSize bytes.
// Errors: kAeadSealFailed, also for a buffer of another size.
std::expected<void, std::string> aes256gcm_seal_into(std::span<const std::uint8_t, 32> key,
                                                     std::span<const std::uint8_t, 12> nonce,
                                                     std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out);
std::expected<Bytes, std::string> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                 std::span<const std::uint8_t, 12> nonce,
                                                 std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> ciphertext);

// Test hook: sees every AEAD seal made through these functions, as hashes only (the key never
// leaves). Tests install one to assert that no (key, nonce) pair ever sealed two different
// inputs. None is installed by default; then a seal costs one atomic load more.
struct SealRecord {
    const char* cipher;                     // "chacha20-poly1305" or "aes-256-gcm"
    std::array<std::uint8_t, 32> key_hash;  // SHA-256 of the key
    std::array<std::uint8_t, 12> nonce;
    std::array<std::uint8_t, 32> input_hash;  // SHA-256 of u64 LE aad length, aad, plaintext
};
class SealObserver {
  public:
    virtual ~SealObserver() = default;
    // Called on the sealing thread, before the seal returns.
    virtual void on_seal(const SealRecord& record) = 0;
};
// Installs `observer` (nullptr removes it), process-wide. Returns: the one it replaces. The
// caller keeps the observer alive while installed.
SealObserver* set_seal_observer(SealObserver* observer);

// The texts the AEAD functions fail with.
inline constexpr const char* kAeadSealFailed = "aead seal failed";
inline constexpr const char* kAeadOpenFailed = "aead authentication failed";

}  // namespace velmora_crypto::primitives
