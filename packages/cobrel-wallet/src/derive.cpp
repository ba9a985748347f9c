/*
 * Implements the kit's key derivations over libsodium, the BLAKE2b wrapper and the sr25519 and
 * BIP-32 libraries. Every hard step goes through hard_mini_secret, which hashes label, parent
 * secret and junction into a 32-byte mini secret that Keypair::from_mini_secret expands;
 * hard_keypair chains these, so the wallet, chat and Ed25519 keys are paths of junctions from the
 * root. Parent secrets, mini secrets and seeds sit in SecretArray or SecretBytes locals scoped to
 * each function. The secp256k1 functions forward to velmora_bip32 and pass its errors through
 * unchanged.
 */
#include "velmora_wallet/derive.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_secret/random.hpp"

namespace velmora_wallet {
namespace {

using velmora_secret::SecretArray;
using velmora_sr25519::Keypair;

// A view over the text's own bytes, not a copy; it is only valid while the text is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using velmora_secret::ensure_sodium;

// BLAKE2b-256("SchnsHrd" || parent secret || junction): the child's mini secret.
SecretArray<32> hard_mini_secret(std::span<const std::uint8_t, 64> parent_secret,
                                 std::span<const std::uint8_t> junction) {
    ensure_sodium();
    auto label = bytes_of(derive::kHardLabel);
    // The input holds the parent secret: it lives in a wiped buffer.
    velmora_secret::SecretBytes input(label.size() + parent_secret.size() + junction.size());
    std::uint8_t* at = input.data();
    for (auto part : {label, std::span<const std::uint8_t>(parent_secret), junction}) {
        // An empty junction may have a null data pointer, and memcpy from null is undefined even
        // for zero bytes; at still advances by zero.
        if (!part.empty()) std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    SecretArray<32> mini;
    velmora_blake2b::blake2b(mini.span(), {}, input.span());
    return mini;
}

}  // namespace

Ed25519Keypair Ed25519Keypair::from_seed(std::span<const std::uint8_t, 32> seed) {
    ensure_sodium();
    Ed25519Keypair pair;
    // Fills public_ and the 64-byte seed-plus-public-key secret in libsodium's layout, which
    // sign() passes straight back to libsodium.
    crypto_sign_seed_keypair(pair.public_.data(), pair.secret_.data(), seed.data());
    return pair;
}

std::array<std::uint8_t, 64> Ed25519Keypair::sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> signature{};
    // The length output is null because a detached signature is always 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_.data());
    return signature;
}

namespace derive {

Keypair root_keypair_from_mnemonic(const velmora_bip39::Mnemonic& mnemonic) {
    auto seed = mnemonic.to_seed();
    return root_keypair_from_seed(seed.span());
}

Keypair root_keypair_from_seed(std::span<const std::uint8_t, 64> seed) {
    // Only the first half of the 64-byte seed is used; the second half plays no part in the
    // sr25519 keys.
    return Keypair::from_mini_secret(seed.first<32>());
}

SecretArray<64> hard_derive(std::span<const std::uint8_t, 64> parent_secret,
                            std::span<const std::uint8_t> junction) {
    auto mini = hard_mini_secret(parent_secret, junction);
    // Same step as hard_keypair but from raw secret bytes, returning only the child's 64-byte
    // secret.
    return Keypair::from_mini_secret(mini.span()).secret_bytes();
}

Keypair hard_keypair(const Keypair& parent, std::span<const std::uint8_t> junction) {
    auto parent_secret = parent.secret_bytes();
    auto mini = hard_mini_secret(parent_secret.span(), junction);
    return Keypair::from_mini_secret(mini.span());
}

Keypair wallet_keypair(const Keypair& root) {
    return hard_keypair(root, bytes_of(kWalletJunction));
}

Keypair chat_keypair(const Keypair& root) {
    // The chat key hangs below the wallet key, root then "wallet" then "chat", so it never comes
    // straight from the root.
    return hard_keypair(wallet_keypair(root), bytes_of(kChatJunction));
}

Ed25519Keypair ed25519_keypair_from_root(const Keypair& root, std::span<const std::uint8_t> app_id,
                                         std::uint32_t index) {
    // Little-endian bytes of the index: 258 (0x102) gives {0x02, 0x01, 0x00, 0x00}.
    const std::array<std::uint8_t, 4> index_le = {
        static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
        static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
    // Three hard steps, root then "ed25519" then the raw app_id bytes then the index bytes; app_id
    // length is not limited here.
    auto leaf = hard_keypair(hard_keypair(hard_keypair(root, bytes_of(kEd25519Junction)), app_id),
                             index_le);
    auto secret = leaf.secret_bytes();
    // The first 32 bytes of the leaf secret are its scalar, used directly as the Ed25519 seed.
    return Ed25519Keypair::from_seed(secret.span().first<32>());
}

SecretArray<32> ring_vrf_entropy(const Keypair& root) {
    ensure_sodium();
    auto secret = root.secret_bytes();
    SecretArray<32> out;
    // Hashes only the scalar half of the root secret; the nonce half does not affect the entropy.
    velmora_blake2b::blake2b(out.span(), {}, secret.span().first<32>());
    return out;
}

namespace secp256k1 {

std::expected<velmora_bip32::ExtendedPrivateKey, std::string> derive_key(
    const velmora_bip39::Mnemonic& mnemonic, std::string_view path) {
    auto seed = mnemonic.to_seed();
    return derive_key_from_seed(seed.span(), path);
}

std::expected<velmora_bip32::ExtendedPrivateKey, std::string> derive_key_from_seed(
    std::span<const std::uint8_t, 64> seed, std::string_view path) {
    auto master = velmora_bip32::ExtendedPrivateKey::from_seed(seed);
    if (!master) return std::unexpected(master.error());
    // derive_path parses the path and derives each step from the master; any error is returned as
    // it is.
    return master->derive_path(path);
}

}  // namespace secp256k1
}  // namespace derive
}  // namespace velmora_wallet
