#pragma once
// Ring-VRF operations bound to a facade wallet's member entropy. The provider copies the entropy
// when it is made and keeps no link to the wallet: a mnemonic loaded later changes nothing here.
//
// Thread: const calls on one provider may run on several threads (no mutable state).
// Secrets: the member entropy lives in the provider's wiping buffer (move-only) until it dies.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "velmora_mobile/error.hpp"
#include "velmora_mobile/wallet.hpp"
#include "velmora_secret/secret.hpp"

namespace velmora_mobile {

class MobileVrfProvider {
  public:
    static constexpr std::string_view kLogTarget = "velmora_mobile::vrf";

    // Reads the wallet's ring-VRF entropy. Returns: the provider. Errors: the wallet's error
    // (kind Wallet, with its wallet kind: "wallet is locked" without a mnemonic).
    static std::expected<MobileVrfProvider, MobileError> from_wallet(const MobileWallet& wallet);

    // Returns: the 32-byte member public key. Errors: none in practice.
    std::expected<std::vector<std::uint8_t>, MobileError> derive_member_key() const;
    // Returns: the 96-byte ring-VRF signature of the message. Errors: the VRF provider's text,
    // as kind Wallet (not Crypto).
    std::expected<std::vector<std::uint8_t>, MobileError> sign(
        std::span<const std::uint8_t> message) const;

  private:
    explicit MobileVrfProvider(velmora_secret::SecretArray<32> entropy)
        : entropy_(std::move(entropy)) {}
    velmora_secret::SecretArray<32> entropy_;
};

}  // namespace velmora_mobile
