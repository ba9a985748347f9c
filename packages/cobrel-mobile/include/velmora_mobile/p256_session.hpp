#pragma once
// P-256 chat sessions: the symmetric material two chat users derive from each other's account id
// and P-256 identifier key (shared secret, AES key, session ids, statement channels), and the
// helpers behind MobileWallet's chat_p256_* operations.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora_mobile/error.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_mobile {

using Bytes = std::vector<std::uint8_t>;

// The two secrets sit in wiping buffers, wiped when the session is dropped; a session moves but
// does not copy.
struct MobileChatP256Session {
    Bytes local_account_id;                         // 32
    Bytes local_identifier_key;                     // 65, uncompressed
    Bytes peer_account_id;                          // 32
    Bytes peer_identifier_key;                      // 65, as given
    velmora_secret::SecretArray<32> shared_secret;  // x of the Diffie-Hellman point
    velmora_secret::SecretArray<32> aes_key;        // HKDF-SHA256(shared secret), no salt, no info
    Bytes session_id;                               // derive_v2_session_id(local, peer)
    Bytes peer_session_id;                          // derive_v2_session_id(peer, local)
    Bytes request_channel;                          // keyed BLAKE2b-256(session_id, "request")
    Bytes response_channel;                         // keyed BLAKE2b-256(session_id, "response")
    Bytes peer_request_channel;                     // keyed BLAKE2b-256(peer_session_id, "request")
};

// An uncompressed SEC1 point known to lie on the curve.
struct P256PublicKey {
    std::array<std::uint8_t, 65> bytes{};
};

// "peer_identifier_key must be 65 bytes (uncompressed P-256), got {}" or
// "peer_identifier_key is not a valid uncompressed P-256 public key", as Crypto.
std::expected<P256PublicKey, MobileError> parse_p256_public(std::span<const std::uint8_t> bytes);

// The x-coordinate of secret * peer; "local P-256 secret is invalid" for 0 or a value not below
// the group order.
std::expected<velmora_secret::SecretArray<32>, std::string> p256_ecdh_raw(
    std::span<const std::uint8_t, 32> secret, const P256PublicKey& peer);

// Keyed BLAKE2b with a 32-byte key and a 32-byte output.
std::array<std::uint8_t, 32> blake2b256_keyed(std::span<const std::uint8_t, 32> key,
                                              std::span<const std::uint8_t> data);

// blake2b256_keyed(shared secret, "session" ++ a ++ b ++ "/" ++ a extra ++ "/" ++ b extra).
std::array<std::uint8_t, 32> derive_v2_session_id(std::span<const std::uint8_t, 32> shared_secret,
                                                  std::span<const std::uint8_t, 32> a,
                                                  std::span<const std::uint8_t, 32> b,
                                                  const std::optional<Bytes>& a_extra,
                                                  const std::optional<Bytes>& b_extra);

}  // namespace velmora_mobile
