/*
 * Holds the wallet's key material. load_from_mnemonic derives a root sr25519 key pair and two
 * secp256k1 keys from one seed, while construction only restores a paired session from the
 * credential store. Every signing and derivation method calls touch() and then fails with
 * WalletError::locked() while root_ is empty, so a wallet built from the store stays locked until
 * a mnemonic is loaded. Per-app and chat keys are rebuilt from root_ on each call rather than
 * cached, and lock(), which the destructor also calls, drops the secrets.
 */
#include "velmora_wallet/manager.hpp"

#include "velmora_bip39/bip39.hpp"
#include "velmora_log/log.hpp"
#include "velmora_wallet/crypto.hpp"

namespace velmora_wallet {
namespace {

constexpr std::string_view kLogTarget = "velmora_wallet";

// Views the characters as bytes with no terminator; used to hand the chat junction text to
// hard_keypair.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

WalletManager::WalletManager() : WalletManager(keystore::default_store()) {}

WalletManager::WalletManager(keystore::CredentialStore& store) {
    // One read_many fetches both entries under a single store deadline; the mnemonic is only
    // checked for existence and never kept, and root_ is not derived here.
    auto stored = keystore::load_stored_wallet(store);
    has_mnemonic_ = stored.has_mnemonic;
    if (auto& paired = stored.paired) {
        velmora_log::info(kLogTarget, "Restored paired wallet: " + paired->address);
        source_ = WalletSource{WalletSource::Kind::Paired, paired->address, paired->display_name};
        session_key_.emplace(std::move(paired->session_key));
        identity_pubkey_ = paired->identity_pubkey;
        p256_pubkey_ = paired->p256_pubkey;
    }
}

WalletManager::~WalletManager() {
    // Every destruction runs lock(), so the key material is reset and "Wallet locked" is logged
    // even for a wallet that never held keys.
    lock();
}

std::expected<void, WalletError> WalletManager::load_from_mnemonic(std::string_view mnemonic) {
    auto parsed = velmora_bip39::Mnemonic::parse(mnemonic);
    if (!parsed) {
        return std::unexpected(
            WalletError::with_text(WalletError::Kind::InvalidMnemonic, parsed.error()));
    }
    // Everything is derived before anything is replaced, so a failure changes nothing.
    // One PBKDF2 seed serves the root and both BIP-32 paths; it dies (wiped) with this scope.
    auto seed = parsed->to_seed();
    auto root = derive::root_keypair_from_seed(seed.span());
    auto eth =
        derive::secp256k1::derive_key_from_seed(seed.span(), derive::secp256k1::kEthereumPath);
    auto btc =
        derive::secp256k1::derive_key_from_seed(seed.span(), derive::secp256k1::kBitcoinPath);
    // If eth succeeded the failure is btc's; when both failed only eth's error is reported. Either
    // way the old keys are still in place.
    if (!eth || !btc) {
        return std::unexpected(WalletError::with_text(
            WalletError::Kind::InvalidMnemonic,
            "secp256k1 key derivation failed: " + (eth ? btc.error() : eth.error())));
    }
    root_.reset();
    root_.emplace(std::move(root));
    eth_.reset();
    eth_.emplace(std::move(*eth));
    btc_.reset();
    btc_.emplace(std::move(*btc));
    // Only marks that a mnemonic is held in memory; nothing is written to the credential store
    // here.
    has_mnemonic_ = true;
    touch();
    return {};
}

std::expected<velmora_sr25519::Keypair, WalletError> WalletManager::statement_store_keypair() {
    touch();
    if (!root_) return std::unexpected(WalletError::locked());
    return derive::wallet_keypair(*root_);
}

std::expected<velmora_sr25519::Signature, WalletError> WalletManager::chat_sign(
    std::span<const std::uint8_t> payload) {
    touch();
    // The size limit is checked before the lock state, so an oversized payload reports
    // payload_too_large even on a locked wallet.
    if (payload.size() > kMaxPayload) {
        return std::unexpected(WalletError::payload_too_large(payload.size(), kMaxPayload));
    }
    if (!root_) return std::unexpected(WalletError::locked());
    // Signs with the wallet key, the hard "wallet" child of the root, under the "substrate"
    // signing context.
    return derive::wallet_keypair(*root_).sign(payload, "substrate");
}

std::expected<std::array<std::uint8_t, 64>, WalletError> WalletManager::sign_ed25519(
    std::span<const std::uint8_t> app_id, std::uint32_t index,
    std::span<const std::uint8_t> payload) {
    touch();
    if (payload.size() > kMaxPayload) {
        return std::unexpected(WalletError::payload_too_large(payload.size(), kMaxPayload));
    }
    if (!root_) return std::unexpected(WalletError::locked());
    // The key pair depends on both app_id and index and is rebuilt from root_ for every signature.
    return derive::ed25519_keypair_from_root(*root_, app_id, index).sign(payload);
}

std::expected<std::array<std::uint8_t, 32>, WalletError> WalletManager::ed25519_public_key(
    std::span<const std::uint8_t> app_id, std::uint32_t index) {
    touch();
    if (!root_) return std::unexpected(WalletError::locked());
    return derive::ed25519_keypair_from_root(*root_, app_id, index).public_key();
}

std::expected<ChatMaterial, WalletError> WalletManager::chat_material() {
    touch();
    if (!root_) return std::unexpected(WalletError::locked());
    auto wallet = derive::wallet_keypair(*root_);
    // The chat key is the hard kChatJunction child of the wallet key, not of the root; only the
    // first 32 bytes of its secret become the scalar mapped onto P-256.
    auto chat_secret = derive::hard_keypair(wallet, bytes_of(derive::kChatJunction)).secret_bytes();
    auto secret = crypto::p256_from_sr25519_scalar(chat_secret.span().first<32>());
    if (!secret) {
        return std::unexpected(
            WalletError::with_text(WalletError::Kind::P256Derivation, secret.error()));
    }
    // Both P-256 steps fail with Kind::P256Derivation, and nothing is stored in the manager on
    // either path.
    auto public_key = crypto::p256_public_key(secret->span());
    if (!public_key) {
        return std::unexpected(
            WalletError::with_text(WalletError::Kind::P256Derivation,
                                   "P-256 scalar derivation failed: " + public_key.error()));
    }
    ChatMaterial material;
    material.account_id = wallet.public_key();
    material.p256_secret = std::move(*secret);
    material.p256_public = *public_key;
    return material;
}

std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 65>>, WalletError>
WalletManager::chat_identity_registration() {
    // Runs the full chat derivation and keeps only the two public parts; the P-256 secret goes
    // away with material.
    auto material = chat_material();
    if (!material) return std::unexpected(material.error());
    return std::pair{material->account_id, material->p256_public};
}

std::expected<velmora_secret::SecretArray<32>, WalletError> WalletManager::bandersnatch_entropy() {
    touch();
    if (!root_) return std::unexpected(WalletError::locked());
    return derive::ring_vrf_entropy(*root_);
}

void WalletManager::lock() {
    // source_ and the two stored public keys are left as they were, so the paired identity stays
    // visible after locking; only the secrets and the activity mark are dropped.
    root_.reset();
    eth_.reset();
    btc_.reset();
    session_key_.reset();
    last_activity_.reset();
    velmora_log::info(kLogTarget, "Wallet locked");
}

}  // namespace velmora_wallet
