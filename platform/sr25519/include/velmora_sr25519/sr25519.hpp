#pragma once
// Schnorr signatures over ristretto255 with Merlin transcripts, key expansion from 32-byte mini
// secrets, and hard ("//") junction derivation of secret URIs.
//
// Errors: only the secret-URI readers and from_secret_bytes fail (below); a library failure on
// valid input (SHA-512, BLAKE2b, PBKDF2) stops the process through velmora_secret::fatal.
// Thread: pure functions; a Keypair is immutable, and signing draws from the system random
// source (thread-safe). Secrets: key pairs keep scalar and nonce in a wiping buffer (move-only;
// clone() copies explicitly); every signing intermediate is wiped; mini secrets and seeds come
// back in wiping buffers the caller owns.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora_secret/secret.hpp"

namespace velmora_sr25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using ChainCode = std::array<std::uint8_t, 32>;

// A secret key (scalar, nonce) and its public key. Move-only; the secret is wiped on destruction.
class Keypair {
  public:
    // Ed25519-mode expansion: SHA-512 of the mini secret; the clamped lower half divided by the
    // cofactor is the scalar, the upper half the nonce. Returns: the key pair.
    static Keypair from_mini_secret(std::span<const std::uint8_t, 32> mini);
    // The canonical 64 bytes: the scalar (little-endian, reduced mod l, not multiplied by the
    // cofactor) followed by the nonce. Returns: the key pair, or nullopt when the scalar is not
    // canonical or is zero.
    static std::optional<Keypair> from_secret_bytes(std::span<const std::uint8_t, 64> canonical);

    const PublicKey& public_key() const { return public_; }
    // Returns: a copy of the canonical scalar || nonce (a secret, the caller's).
    velmora_secret::SecretArray<64> secret_bytes() const { return secret_.clone(); }
    // Returns: a signature with fresh randomness in the nonce; the high bit of byte 63 is set.
    Signature sign(std::span<const std::uint8_t> message,
                   std::string_view context = "substrate") const;
    // Returns: a copy with its own wiping buffer.
    Keypair clone() const;

    Keypair(Keypair&&) noexcept = default;
    Keypair& operator=(Keypair&&) noexcept = default;
    Keypair(const Keypair&) = delete;
    Keypair& operator=(const Keypair&) = delete;
    ~Keypair() = default;

  private:
    Keypair() = default;
    velmora_secret::SecretArray<64> secret_;  // scalar || nonce
    PublicKey public_{};
};

// Returns: whether the signature verifies; false for a bad public key, a signature without the
// marker bit, a non-canonical scalar or R, or a signature that does not match.
bool verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, 64> signature, std::string_view context = "substrate");

// Returns: the chain code of a junction from its SCALE-encoded value: the bytes zero-padded to
// 32, or their BLAKE2b-256 when longer than 32.
ChainCode junction_chain_code(std::span<const std::uint8_t> scale_encoded);
// Returns: the chain code of a text junction ("Alice"): a decimal number that fits 64 bits (one
// leading '+' allowed) is encoded as a u64 little-endian, anything else as a compact length
// followed by its bytes.
ChainCode junction_chain_code(std::string_view junction_text);

// Hard ("//") derivation: a mini secret from the parent's scalar and the chain code, expanded in
// Ed25519 mode. Returns: the child key pair.
Keypair derive_hard(const Keypair& parent, std::span<const std::uint8_t> junction_chain_code32);

// Returns: the mini secret of a mnemonic from its BIP-39 entropy: the first 32 bytes of
// PBKDF2-HMAC-SHA512(entropy, "mnemonic" + password, 2048 rounds).
velmora_secret::SecretArray<32> mini_secret_from_entropy(std::span<const std::uint8_t> entropy,
                                                         std::string_view password = "");

// Reads a mnemonic phrase into its BIP-39 entropy, or an error text.
using EntropyReader =
    std::function<std::expected<velmora_secret::SecretBytes, std::string>(std::string_view phrase)>;

// "<phrase or 0x + 64 hex digits>[//hard...][///password]". A hex seed is the mini secret itself
// (a password does not apply to it); a phrase is read by `read_entropy` and its mini secret is
// mini_secret_from_entropy(entropy, password). No phrase ("//Alice") means the development phrase
// "bottom drive obey lake curtain smoke basket hold race lonely fit walk". A text junction is
// encoded as junction_chain_code(text) describes. Soft ("/") junctions are refused.
// Returns: the key pair. Errors: "soft (\"/\") junctions are not supported", "empty junction in
// secret URI", "a hex seed in a secret URI must be 0x followed by 64 hex digits", "mnemonic
// phrases in secret URIs need a BIP-39 word list" (no reader), the reader's text. No error
// quotes the URI.
std::expected<Keypair, std::string> keypair_from_suri(std::string_view suri,
                                                      const EntropyReader& read_entropy);
// As above, reading phrases with the English BIP-39 word list (errors: those of
// velmora_bip39::Mnemonic::parse).
std::expected<Keypair, std::string> keypair_from_suri(std::string_view suri);

}  // namespace velmora_sr25519
