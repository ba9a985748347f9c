/*
 * Builds P-256 chat sessions and one-shot AES-GCM messages from the wallet's chat key pair.
 * `chat_material` copies the account id and P-256 keys out of the wallet manager.
 * `parse_p256_public` accepts only a valid 65-byte uncompressed peer point. `agree` runs ECDH and
 * stretches the shared secret with HKDF-SHA256 into the AES key. `chat_p256_session` then keys
 * BLAKE2b with the shared secret to derive one session id per direction and their request/response
 * tags. `chat_p256_encrypt` and `chat_p256_decrypt` frame each message as nonce followed by the
 * sealed bytes.
 */
#include "velmora_mobile/p256_session.hpp"

#include <string_view>
#include <utility>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_text/format.hpp"
#include "velmora_wallet/crypto.hpp"

namespace velmora_mobile {
namespace {

namespace primitives = velmora_crypto::primitives;
using velmora_secret::SecretArray;
using velmora_wallet::WalletManager;

// Wraps the text as a crypto-kind `MobileError` inside `std::unexpected`, so any function
// returning `std::expected<T, MobileError>` can return it directly.
std::unexpected<MobileError> crypto(std::string text) {
    return std::unexpected(MobileError::crypto(std::move(text)));
}

// Copies the characters without a terminator, so "session" becomes 7 bytes; used for the domain
// labels mixed into BLAKE2b.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The wallet's account id and P-256 key pair, copied out under the lock.
std::expected<velmora_wallet::ChatMaterial, MobileError> chat_material(const MobileWallet& wallet) {
    // These operations take over a poisoned lock without a record.
    auto material =
        wallet.with_manager(std::nullopt, [](WalletManager& m) { return m.chat_material(); });
    // Wallet-layer errors (for example a locked wallet) are converted through `MobileError::from`
    // rather than reported as crypto errors.
    if (!material) return std::unexpected(MobileError::from(material.error()));
    return std::move(*material);
}

// `shared_secret` is the raw ECDH output and `aes_key` is its HKDF expansion; both stay in
// `SecretArray` storage until moved into a session.
struct Agreement {
    SecretArray<32> shared_secret;
    SecretArray<32> aes_key;
};

// ECDH, then the AES key; the P-256 secret stays in `material` and is wiped with it.
std::expected<Agreement, MobileError> agree(const velmora_wallet::ChatMaterial& material,
                                            const P256PublicKey& peer) {
    // `p256_ecdh_raw` reports failures as plain strings, which are rewrapped here as crypto
    // errors.
    auto shared = p256_ecdh_raw(material.p256_secret.span(), peer);
    if (!shared) return crypto(std::move(shared.error()));
    // The AES key starts empty and is filled in place by the HKDF call below.
    Agreement a{std::move(*shared), {}};
    // HKDF-SHA256 with empty salt and empty info; the output length is the 32 bytes of `aes_key`.
    if (auto r = primitives::hkdf_sha256({}, a.shared_secret.span(), {}, a.aes_key.span()); !r)
        return crypto("HKDF expand failed: " + r.error());
    return a;
}

// Encryption and decryption read the wallet first, then the peer key.
std::expected<Agreement, MobileError> wallet_first_agreement(
    const MobileWallet& wallet, std::span<const std::uint8_t> peer_identifier_key) {
    auto material = chat_material(wallet);
    if (!material) return std::unexpected(std::move(material.error()));
    // Because the wallet is read first, a locked wallet is reported even when the peer key is also
    // malformed.
    auto peer = parse_p256_public(peer_identifier_key);
    if (!peer) return std::unexpected(std::move(peer.error()));
    return agree(*material, *peer);
}

// Builds a fixed-extent view of the first 32 bytes without checking the length; callers must
// already have verified at least 32 bytes, as `chat_p256_session` does for `peer_account_id`.
std::span<const std::uint8_t, 32> fixed32(std::span<const std::uint8_t> bytes) {
    return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

}  // namespace

// Rejects by length first (a 33-byte compressed key fails with "got 33"), then copies the bytes
// and checks that they form a valid uncompressed P-256 point.
std::expected<P256PublicKey, MobileError> parse_p256_public(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 65)
        return crypto(velmora_text::fmt(
            "peer_identifier_key must be 65 bytes (uncompressed P-256), got {}", bytes.size()));
    P256PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    if (!velmora_wallet::crypto::p256_is_uncompressed_point(key.bytes))
        return crypto("peer_identifier_key is not a valid uncompressed P-256 public key");
    return key;
}

// Maps each `P256EcdhError` to a fixed message; any other error value falls to the generic "key
// agreement failed" text.
std::expected<SecretArray<32>, std::string> p256_ecdh_raw(std::span<const std::uint8_t, 32> secret,
                                                          const P256PublicKey& peer) {
    using velmora_wallet::crypto::P256EcdhError;
    auto x = velmora_wallet::crypto::p256_ecdh_x(secret, peer.bytes);
    if (x) return std::move(*x);
    switch (x.error()) {
        case P256EcdhError::InvalidSecret:
            return std::unexpected(std::string("local P-256 secret is invalid"));
        case P256EcdhError::InvalidPeer:
            return std::unexpected(
                std::string("peer_identifier_key is not a valid uncompressed P-256 public key"));
        default:
            return std::unexpected(std::string("P-256 key agreement failed"));
    }
}

// Keyed BLAKE2b with a 32-byte key and a 32-byte digest; used both for session ids and for the
// request/response tags.
std::array<std::uint8_t, 32> blake2b256_keyed(std::span<const std::uint8_t, 32> key,
                                              std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out;
    velmora_blake2b::blake2b(out, key, data);
    return out;
}

// Hashes "session" || a || b || '/' || a_extra || '/' || b_extra under the shared-secret key. Both
// slashes are always written, so an absent extra and an empty extra produce identical input. With
// no extras the message is 7 + 32 + 32 + 2 = 73 bytes, which is the base of the `reserve` below.
// Swapping a with b and the extras yields the other side's id.
std::array<std::uint8_t, 32> derive_v2_session_id(std::span<const std::uint8_t, 32> shared_secret,
                                                  std::span<const std::uint8_t, 32> a,
                                                  std::span<const std::uint8_t, 32> b,
                                                  const std::optional<Bytes>& a_extra,
                                                  const std::optional<Bytes>& b_extra) {
    // Stands in for an absent extra, so the loop below treats all four parts the same way.
    const std::span<const std::uint8_t> none;
    const std::span<const std::uint8_t> parts[] = {a, b, a_extra ? *a_extra : none,
                                                   b_extra ? *b_extra : none};
    Bytes message = bytes_of("session");
    message.reserve(73 + parts[2].size() + parts[3].size());
    // Byte by byte: GCC 12 warns wrongly about vector::insert of spans here.
    for (std::size_t i = 0; i < 4; ++i) {
        // The separators come only before the two variable-length extras; the two 32-byte ids need
        // none, because their length is fixed.
        if (i >= 2) message.push_back('/');
        for (const std::uint8_t byte : parts[i])
            message.push_back(byte);
    }
    return blake2b256_keyed(shared_secret, message);
}

std::expected<MobileChatP256Session, MobileError> MobileWallet::chat_p256_session(
    std::span<const std::uint8_t> peer_account_id,
    std::span<const std::uint8_t> peer_identifier_key, const std::optional<Bytes>& local_extra,
    const std::optional<Bytes>& peer_extra) const {
    // Checked before anything else, because `fixed32` below assumes at least 32 bytes.
    if (peer_account_id.size() != 32) return crypto("peer_account_id must be 32 bytes");
    auto peer = parse_p256_public(peer_identifier_key);
    if (!peer) return std::unexpected(std::move(peer.error()));
    auto material = chat_material(*this);
    if (!material) return std::unexpected(std::move(material.error()));
    auto agreement = agree(*material, *peer);
    if (!agreement) return std::unexpected(std::move(agreement.error()));

    const auto shared = std::span<const std::uint8_t, 32>(agreement->shared_secret.span());
    const auto local = std::span<const std::uint8_t, 32>(material->account_id);
    const auto remote = fixed32(peer_account_id);
    // The local id orders local before remote. The peer id swaps the roles, so it matches what the
    // peer computes as its own id from the same ECDH secret.
    const auto session_id = derive_v2_session_id(shared, local, remote, local_extra, peer_extra);
    const auto peer_session_id =
        derive_v2_session_id(shared, remote, local, peer_extra, local_extra);
    // Domain labels that separate the request tag from the response tag under the same session-id
    // key.
    const auto request = bytes_of("request");
    const auto response = bytes_of("response");
    auto vec = [](auto span) { return Bytes(span.begin(), span.end()); };
    // Positional aggregate initialization: the last three entries are the request and response
    // tags keyed by our session id, then the request tag keyed by the peer's session id.
    return MobileChatP256Session{
        vec(material->account_id),
        vec(material->p256_public),
        vec(peer_account_id),
        vec(peer_identifier_key),
        std::move(agreement->shared_secret),
        std::move(agreement->aes_key),
        vec(session_id),
        vec(peer_session_id),
        vec(blake2b256_keyed(session_id, request)),
        vec(blake2b256_keyed(session_id, response)),
        vec(blake2b256_keyed(peer_session_id, request)),
    };
}

// Each call draws a fresh random nonce. The output is nonce || sealed, and the sealed part carries
// the GCM tag. No associated data is bound.
std::expected<Bytes, MobileError> MobileWallet::chat_p256_encrypt(
    std::span<const std::uint8_t> peer_identifier_key,
    std::span<const std::uint8_t> plaintext) const {
    auto agreement = wallet_first_agreement(*this, peer_identifier_key);
    if (!agreement) return std::unexpected(std::move(agreement.error()));
    std::array<std::uint8_t, primitives::kNonceSize> nonce;
    velmora_secret::random_bytes(nonce);
    auto sealed = primitives::aes256gcm_seal(agreement->aes_key.span(), nonce, {}, plaintext);
    if (!sealed) return crypto("AES-GCM encryption failed");
    // The nonce is prepended so that `chat_p256_decrypt` can split it off with
    // `first<kNonceSize>()`.
    Bytes out(nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

std::expected<Bytes, MobileError> MobileWallet::chat_p256_decrypt(
    std::span<const std::uint8_t> peer_identifier_key,
    std::span<const std::uint8_t> message) const {
    // Key agreement runs before the length check, so wallet and peer-key errors are reported ahead
    // of a short ciphertext.
    auto agreement = wallet_first_agreement(*this, peer_identifier_key);
    if (!agreement) return std::unexpected(std::move(agreement.error()));
    // The smallest valid message is an empty plaintext: nonce plus tag only.
    constexpr std::size_t kMin = primitives::kNonceSize + primitives::kTagSize;
    if (message.size() < kMin)
        return crypto(velmora_text::fmt(
            "ciphertext too short: {} bytes (need at least 12B nonce + 16B tag)", message.size()));
    // Splits the framing produced by `chat_p256_encrypt`. Any key mismatch or altered byte makes
    // `aes256gcm_open` fail, and that is reported only as the generic message.
    auto opened = primitives::aes256gcm_open(agreement->aes_key.span(),
                                             message.first<primitives::kNonceSize>(), {},
                                             message.subspan(primitives::kNonceSize));
    if (!opened) return crypto("AES-GCM decryption failed");
    return std::move(*opened);
}

}  // namespace velmora_mobile
