/*
 * Copies the wallet's bandersnatch entropy once, under the wallet lock in `from_wallet`, and keeps
 * it in `entropy_`. Later member-key derivation and signing build a fresh `NativeVrfProvider` from
 * that entropy on each call and do not touch the wallet again.
 */
#include "velmora_mobile/vrf.hpp"

#include "velmora_vrf_native/native_vrf_provider.hpp"

namespace velmora_mobile {

std::expected<MobileVrfProvider, MobileError> MobileVrfProvider::from_wallet(
    const MobileWallet& wallet) {
    auto entropy = wallet.with_manager(
        kLogTarget, [](velmora_wallet::WalletManager& m) { return m.bandersnatch_entropy(); });
    // A wallet failure such as a locked wallet is converted through `MobileError::from`, and no
    // provider is built.
    if (!entropy) return std::unexpected(MobileError::from(entropy.error()));
    return MobileVrfProvider(std::move(*entropy));
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileVrfProvider::derive_member_key() const {
    // The native derivation returns the key directly and cannot fail here; the `expected` return
    // keeps the same shape as `sign`.
    auto key = velmora_vrf_native::NativeVrfProvider{}.derive_member_key(entropy_.span());
    return std::vector<std::uint8_t>(key.begin(), key.end());
}

std::expected<std::vector<std::uint8_t>, MobileError> MobileVrfProvider::sign(
    std::span<const std::uint8_t> message) const {
    auto signature = velmora_vrf_native::NativeVrfProvider{}.sign(entropy_.span(), message);
    // Native signing failures are reported as wallet-kind errors carrying the native message.
    if (!signature) return std::unexpected(MobileError::wallet(signature.error().message()));
    return std::vector<std::uint8_t>(signature->begin(), signature->end());
}

}  // namespace velmora_mobile
