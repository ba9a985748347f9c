#pragma once
// Every key of a user from one BIP-39 mnemonic. Hard derivation here is the kit's own
// construction (BLAKE2b over a label, the parent secret and the junction), not Substrate's "//"
// junctions: the same words give different keys than a secret URI would.
//
// Errors: none but the secp256k1 paths' (below): every other derivation is total.
// Thread: pure functions. Secrets: every key and seed is returned in a wiping type the caller
// owns (Keypair, Ed25519Keypair, SecretArray); inputs are only borrowed; intermediates are
// wiped.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velmora_bip32/bip32.hpp"
#include "velmora_bip39/bip39.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_wallet {

// An Ed25519 signing key: the 32-byte seed (RFC 8032) and its public key.
class Ed25519Keypair {
  public:
    // Returns: the key pair of an RFC 8032 seed.
    static Ed25519Keypair from_seed(std::span<const std::uint8_t, 32> seed);
    const std::array<std::uint8_t, 32>& public_key() const { return public_; }
    std::span<const std::uint8_t, 32> seed() const { return secret_.span().first<32>(); }
    // Returns: the deterministic Ed25519 signature of `message`.
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

  private:
    Ed25519Keypair() = default;
    velmora_secret::SecretArray<64> secret_;  // seed || public key, as libsodium keeps it
    std::array<std::uint8_t, 32> public_{};
};

namespace derive {

inline constexpr std::string_view kHardLabel = "SchnsHrd";
inline constexpr std::string_view kWalletJunction = "wallet";
inline constexpr std::string_view kChatJunction = "chat";
inline constexpr std::string_view kEd25519Junction = "ed25519";

// Returns: the root key pair: mini secret = first 32 bytes of the BIP-39 seed (empty
// passphrase), expanded in Ed25519 mode.
velmora_sr25519::Keypair root_keypair_from_mnemonic(const velmora_bip39::Mnemonic& mnemonic);
// The same from the 64-byte BIP-39 seed (empty passphrase) of the mnemonic.
velmora_sr25519::Keypair root_keypair_from_seed(std::span<const std::uint8_t, 64> seed);

// Child secret key = Ed25519-mode expansion of BLAKE2b-256("SchnsHrd" || parent || junction).
// The parent is the canonical 64-byte secret key: scalar (reduced, not multiplied by the
// cofactor) followed by the nonce. Returns: the child secret key.
velmora_secret::SecretArray<64> hard_derive(std::span<const std::uint8_t, 64> parent_secret,
                                            std::span<const std::uint8_t> junction);
// Returns: the key pair of hard_derive(parent, junction).
velmora_sr25519::Keypair hard_keypair(const velmora_sr25519::Keypair& parent,
                                      std::span<const std::uint8_t> junction);

// Returns: hard(root, "wallet"): the account key.
velmora_sr25519::Keypair wallet_keypair(const velmora_sr25519::Keypair& root);
// Returns: hard(hard(root, "wallet"), "chat"): source of the chat P-256 key only.
velmora_sr25519::Keypair chat_keypair(const velmora_sr25519::Keypair& root);
// Returns: the Ed25519 key whose seed is the scalar of hard(hard(hard(root, "ed25519"), app_id),
// index as 4 bytes little-endian).
Ed25519Keypair ed25519_keypair_from_root(const velmora_sr25519::Keypair& root,
                                         std::span<const std::uint8_t> app_id, std::uint32_t index);
// Returns: BLAKE2b-256 of the root scalar: the seed of the ring-VRF member secret.
velmora_secret::SecretArray<32> ring_vrf_entropy(const velmora_sr25519::Keypair& root);

namespace secp256k1 {

inline constexpr std::string_view kEthereumPath = "m/44'/60'/0'/0/0";
inline constexpr std::string_view kBitcoinPath = "m/84'/0'/0'/0/0";

// BIP-32 along `path` over the BIP-39 seed with the empty passphrase. Fails only for a malformed
// path or, with probability below 2^-127 per step, a step without a valid key.
// Returns: the key. Errors: those of velmora_bip32 (parse_path, from_seed, derive_child).
std::expected<velmora_bip32::ExtendedPrivateKey, std::string> derive_key(
    const velmora_bip39::Mnemonic& mnemonic, std::string_view path);
// The same from the 64-byte BIP-39 seed, for callers that derive several keys from one seed.
std::expected<velmora_bip32::ExtendedPrivateKey, std::string> derive_key_from_seed(
    std::span<const std::uint8_t, 64> seed, std::string_view path);

}  // namespace secp256k1
}  // namespace derive
}  // namespace velmora_wallet
