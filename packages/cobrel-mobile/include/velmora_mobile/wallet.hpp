#pragma once
// The facade wallet: one lock around one WalletManager, shared by every facade object that needs
// the user's keys. Results are new byte vectors owned by the caller.
//
// Thread: every call takes the one mutex around the manager, so a MobileWallet may be shared by
// threads; calls are serialised. A poisoned lock does not block: later calls go on.
// Errors: MobileError; a WalletError is kept as Kind::Wallet with its wallet_kind().
// Secrets: the keys stay inside the manager; the returned vectors hold no secret, except the
// session material of chat_p256_session (see there).
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_mobile/error.hpp"
#include "velmora_mobile/p256_session.hpp"
#include "velmora_wallet/manager.hpp"

namespace velmora_mobile {

class MobileWallet {
  public:
    static constexpr std::string_view kLogTarget = "velmora_mobile::wallet";
    static constexpr std::string_view kPoisonedWarning =
        "mutex poisoned, recovering: poisoned lock: another task failed inside";

    // A wallet without keys over the desktop credential store.
    MobileWallet() = default;
    // The same over a given credential store (read once, here).
    explicit MobileWallet(velmora_wallet::keystore::CredentialStore& store) : manager_(store) {}
    MobileWallet(const MobileWallet&) = delete;
    MobileWallet& operator=(const MobileWallet&) = delete;

    // Errors: those of WalletManager::load_from_mnemonic (the manager is unchanged on failure).
    std::expected<void, MobileError> load_mnemonic(std::string_view mnemonic) const;
    // Returns: the 64-byte sr25519 signature of WalletManager::chat_sign.
    // Errors: PayloadTooLarge, Locked (as wallet kinds).
    std::expected<std::vector<std::uint8_t>, MobileError> chat_sign(
        std::span<const std::uint8_t> payload) const;
    // Returns: the 64-byte Ed25519 signature of WalletManager::sign_ed25519.
    // Errors: PayloadTooLarge, Locked.
    std::expected<std::vector<std::uint8_t>, MobileError> sign_ed25519(
        std::span<const std::uint8_t> app_id, std::uint32_t index,
        std::span<const std::uint8_t> payload) const;
    // Returns: the 32-byte public key of that Ed25519 key. Errors: Locked.
    std::expected<std::vector<std::uint8_t>, MobileError> ed25519_public_key(
        std::span<const std::uint8_t> app_id, std::uint32_t index) const;
    // Returns: (account id: 32 bytes, identifier key: 65 bytes, uncompressed P-256).
    // Errors: Locked, P256Derivation. Takes over a poisoned lock without logging.
    std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, MobileError>
    chat_identity_registration() const;

    // P-256 chat sessions with a peer (p256_session.cpp). The session checks its arguments
    // before it reads the wallet; encryption and decryption read the wallet first.
    // Returns: the session. Errors: Crypto "peer_account_id must be 32 bytes", those of
    // parse_p256_public, the
    // wallet's (Locked, P256Derivation), Crypto for a failed agreement or HKDF.
    // Secrets: the returned session holds the shared secret and AES key in plain vectors the
    // caller owns and must wipe; the P-256 secret itself never leaves this call.
    std::expected<MobileChatP256Session, MobileError> chat_p256_session(
        std::span<const std::uint8_t> peer_account_id,
        std::span<const std::uint8_t> peer_identifier_key, const std::optional<Bytes>& local_extra,
        const std::optional<Bytes>& peer_extra) const;
    // Returns: 12-byte random nonce ++ AES-256-GCM ciphertext and tag under the session's AES
    // key.
    // The agreement is redone on every call and wiped at its end.
    // Errors: the wallet's, then those of parse_p256_public; Crypto "AES-GCM encryption failed".
    std::expected<Bytes, MobileError> chat_p256_encrypt(
        std::span<const std::uint8_t> peer_identifier_key,
        std::span<const std::uint8_t> plaintext) const;
    // Returns: the plaintext of a chat_p256_encrypt message. Errors: the wallet's, those of
    // parse_p256_public, Crypto "ciphertext too short: {} bytes (need at least 12B nonce + 16B
    // tag)", Crypto "AES-GCM decryption failed" (wrong key or altered bytes).
    std::expected<Bytes, MobileError> chat_p256_decrypt(
        std::span<const std::uint8_t> peer_identifier_key,
        std::span<const std::uint8_t> message) const;

    // Runs `f` on the manager under the wallet lock and returns its result. An exception that
    // leaves `f` marks the lock poisoned for good; later calls go on with the manager as it is,
    // and when `warn_target` is given they first log kPoisonedWarning there at level Warn.
    template <typename F>
    decltype(auto) with_manager(std::optional<std::string_view> warn_target, F&& f) const {
        std::lock_guard lock(mutex_);
        if (poisoned_ && warn_target) velmora_log::warn(*warn_target, kPoisonedWarning);
        PoisonOnUnwind guard(poisoned_);
        return std::forward<F>(f)(manager_);
    }

    // Whether an exception has ever left a with_manager callback.
    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    // Marks the lock poisoned when the scope is left by an exception.
    struct PoisonOnUnwind {
        explicit PoisonOnUnwind(bool& flag) : flag_(flag) {}
        ~PoisonOnUnwind() {
            if (std::uncaught_exceptions() > exceptions_) flag_ = true;
        }
        bool& flag_;
        int exceptions_ = std::uncaught_exceptions();
    };

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    mutable velmora_wallet::WalletManager manager_;
};

}  // namespace velmora_mobile
