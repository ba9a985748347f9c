#pragma once
// The facade wallet: one lock around one WalletManager, shared by every facade object that needs
// the user's keys. Results are new byte vectors owned by the caller.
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

    std::expected<void, MobileError> load_mnemonic(std::string_view mnemonic) const;
    std::expected<std::vector<std::uint8_t>, MobileError> chat_sign(
        std::span<const std::uint8_t> payload) const;
    std::expected<std::vector<std::uint8_t>, MobileError> sign_ed25519(
        std::span<const std::uint8_t> app_id, std::uint32_t index,
        std::span<const std::uint8_t> payload) const;
    std::expected<std::vector<std::uint8_t>, MobileError> ed25519_public_key(
        std::span<const std::uint8_t> app_id, std::uint32_t index) const;
    // (account id: 32 bytes, identifier key: 65 bytes, uncompressed P-256).
    std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, MobileError>
    chat_identity_registration() const;

    // P-256 chat sessions with a peer (p256_session.cpp). The session checks its arguments
    // before it reads the wallet; encryption and decryption read the wallet first.
    std::expected<MobileChatP256Session, MobileError> chat_p256_session(
        std::span<const std::uint8_t> peer_account_id,
        std::span<const std::uint8_t> peer_identifier_key, const std::optional<Bytes>& local_extra,
        const std::optional<Bytes>& peer_extra) const;
    // 12-byte random nonce ++ AES-256-GCM ciphertext and tag under the session's AES key.
    std::expected<Bytes, MobileError> chat_p256_encrypt(
        std::span<const std::uint8_t> peer_identifier_key,
        std::span<const std::uint8_t> plaintext) const;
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
