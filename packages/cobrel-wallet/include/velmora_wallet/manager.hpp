#pragma once
// The key holder of one user: loads a mnemonic, keeps the root and secp256k1 keys, derives every
// other key afresh on each request, and wipes everything on lock and destruction.
//
// Thread: not thread-safe, and every key request (even a failed one) records last_activity;
// callers that share one manager hold a lock around every call (velmora_mobile::MobileWallet
// does).
// Secrets: the root keypair and the secp256k1 keys live in wiping buffers inside the manager
// until lock() or destruction; derived keys are returned in wiping types owned by the caller.
// Errors: WalletError; Locked whenever a key is needed and no mnemonic is loaded.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velmora_bip32/bip32.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_wallet/derive.hpp"
#include "velmora_wallet/error.hpp"
#include "velmora_wallet/keystore.hpp"

namespace velmora_wallet {

// Where the wallet came from: nothing, or a paired phone session.
struct WalletSource {
    enum class Kind { None, Paired };
    Kind kind = Kind::None;
    std::string address;       // Paired only
    std::string display_name;  // Paired only (may be empty)
};

// The chat identity keys; the P-256 secret is wiped when the value dies.
struct ChatMaterial {
    std::array<std::uint8_t, 32> account_id{};
    velmora_secret::SecretArray<32> p256_secret;
    std::array<std::uint8_t, 65> p256_public{};
};

class WalletManager {
  public:
    static constexpr std::size_t kMaxPayload = 65536;
    static constexpr std::chrono::seconds kLockTimeout{900};

    // A locked manager; looks up the master-mnemonic and paired-session entries of the desktop
    // credential store (absent on any failure).
    WalletManager();
    // The same over a given store (which need not outlive the constructor).
    explicit WalletManager(keystore::CredentialStore& store);
    ~WalletManager();
    WalletManager(const WalletManager&) = delete;
    WalletManager& operator=(const WalletManager&) = delete;

    // NFKD, English words, checksum. Keeps neither the text nor the seed.
    // Errors: InvalidMnemonic (the parser's text, or "secp256k1 key derivation failed: {}").
    // Every key is derived before any is replaced, so a failure leaves the manager as it was.
    std::expected<void, WalletError> load_from_mnemonic(std::string_view mnemonic);
    // Returns: the wallet keypair (root, then its wallet junction); the caller owns its secret.
    // Errors: Locked.
    std::expected<velmora_sr25519::Keypair, WalletError> statement_store_keypair();
    // Returns: an sr25519 signature by the wallet keypair, signing context "substrate".
    // Errors: PayloadTooLarge (over kMaxPayload, checked first), Locked.
    std::expected<velmora_sr25519::Signature, WalletError> chat_sign(
        std::span<const std::uint8_t> payload);
    // Returns: an Ed25519 signature by the key derived from the root for (app_id, index).
    // Errors: PayloadTooLarge (checked first), Locked.
    std::expected<std::array<std::uint8_t, 64>, WalletError> sign_ed25519(
        std::span<const std::uint8_t> app_id, std::uint32_t index,
        std::span<const std::uint8_t> payload);
    // Returns: the public key of the same derived Ed25519 key. Errors: Locked.
    std::expected<std::array<std::uint8_t, 32>, WalletError> ed25519_public_key(
        std::span<const std::uint8_t> app_id, std::uint32_t index);
    // Returns: the account id and the P-256 key pair derived from the chat junction; the P-256
    // secret is the caller's, wiped with the value. Errors: Locked, P256Derivation.
    std::expected<ChatMaterial, WalletError> chat_material();
    // Returns: (account id, uncompressed P-256 public key) of chat_material(); no secret leaves.
    // Errors: those of chat_material.
    std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 65>>,
                  WalletError>
    chat_identity_registration();
    // Returns: the ring-VRF entropy derived from the root (a secret, owned by the caller).
    // Errors: Locked.
    std::expected<velmora_secret::SecretArray<32>, WalletError> bandersnatch_entropy();
    // Wipes and forgets the root, the secp256k1 keys, the session key and last_activity; the
    // paired source and public keys stay. Nothing locks by itself: lock_timeout() is only
    // reported, and enforcing it is the caller's job.
    void lock();

    bool is_locked() const { return !root_.has_value(); }
    bool has_mnemonic() const { return has_mnemonic_; }
    const WalletSource& source() const { return source_; }
    bool has_session_key() const { return session_key_.has_value(); }
    const std::optional<std::array<std::uint8_t, 32>>& identity_public_key() const {
        return identity_pubkey_;
    }
    const std::optional<std::array<std::uint8_t, 65>>& p256_public_key() const {
        return p256_pubkey_;
    }
    // Secrets: references to the live secp256k1 secrets inside the manager, not copies; they
    // are wiped by lock() or destruction, so a caller must not keep the reference past either.
    const std::optional<velmora_bip32::ExtendedPrivateKey>& ethereum_key() const { return eth_; }
    const std::optional<velmora_bip32::ExtendedPrivateKey>& bitcoin_key() const { return btc_; }
    std::optional<std::chrono::steady_clock::time_point> last_activity() const {
        return last_activity_;
    }
    std::chrono::seconds lock_timeout() const { return lock_timeout_; }

  private:
    void touch() { last_activity_ = std::chrono::steady_clock::now(); }

    std::optional<velmora_sr25519::Keypair> root_;
    std::optional<velmora_bip32::ExtendedPrivateKey> eth_;
    std::optional<velmora_bip32::ExtendedPrivateKey> btc_;
    WalletSource source_;
    bool has_mnemonic_ = false;
    std::optional<velmora_secret::SecretArray<16>> session_key_;
    std::optional<std::array<std::uint8_t, 32>> identity_pubkey_;
    std::optional<std::array<std::uint8_t, 65>> p256_pubkey_;
    std::optional<std::chrono::steady_clock::time_point> last_activity_;
    std::chrono::seconds lock_timeout_ = kLockTimeout;
};

}  // namespace velmora_wallet
