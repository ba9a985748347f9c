/*
 * Runs each `MobileWallet` operation as a single `WalletManager` call inside `with_manager`, then
 * converts manager errors through `MobileError::from` and copies any byte results into owned
 * vectors. Every call passes `kLogTarget`, except `chat_identity_registration`, which passes
 * `std::nullopt` as its comment explains.
 */
#include "velmora_mobile/wallet.hpp"

namespace velmora_mobile {
namespace {

using velmora_wallet::WalletManager;

// Copies the span into a new vector, so the caller owns the returned bytes.
std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

// Only success or the converted error is returned. Keys derived from the mnemonic stay inside the
// manager for the later signing calls.
std::expected<void, MobileError> MobileWallet::load_mnemonic(std::string_view mnemonic) const {
    auto result =
        with_manager(kLogTarget, [&](WalletManager& m) { return m.load_from_mnemonic(mnemonic); });
    if (!result) return std::unexpected(MobileError::from(result.error()));
    return {};
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileWallet::chat_sign(
    std::span<const std::uint8_t> payload) const {
    auto result = with_manager(kLogTarget, [&](WalletManager& m) { return m.chat_sign(payload); });
    if (!result) return std::unexpected(MobileError::from(result.error()));
    return to_vector(*result);
}

// `app_id` and `index` are passed unchanged to the manager, which selects the Ed25519 key;
// `ed25519_public_key` takes the same pair and returns the matching public key.
std::expected<std::vector<std::uint8_t>, MobileError> MobileWallet::sign_ed25519(
    std::span<const std::uint8_t> app_id, std::uint32_t index,
    std::span<const std::uint8_t> payload) const {
    auto result = with_manager(
        kLogTarget, [&](WalletManager& m) { return m.sign_ed25519(app_id, index, payload); });
    if (!result) return std::unexpected(MobileError::from(result.error()));
    return to_vector(*result);
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileWallet::ed25519_public_key(
    std::span<const std::uint8_t> app_id, std::uint32_t index) const {
    auto result = with_manager(
        kLogTarget, [&](WalletManager& m) { return m.ed25519_public_key(app_id, index); });
    if (!result) return std::unexpected(MobileError::from(result.error()));
    return to_vector(*result);
}

std::expected<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, MobileError>
MobileWallet::chat_identity_registration() const {
    // This operation takes over a poisoned lock without a record.
    auto result =
        with_manager(std::nullopt, [](WalletManager& m) { return m.chat_identity_registration(); });
    if (!result) return std::unexpected(MobileError::from(result.error()));
    // Both members are copied in order; the chain tests compare `first` with the account key that
    // the statement store uses.
    return std::pair{to_vector(result->first), to_vector(result->second)};
}

}  // namespace velmora_mobile
