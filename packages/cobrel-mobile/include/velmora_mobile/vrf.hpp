#pragma once
// Ring-VRF operations bound to a facade wallet's member entropy. The provider copies the entropy
// when it is made and keeps no link to the wallet: a mnemonic loaded later changes nothing here.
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

    // Reads the wallet's ring-VRF entropy ("wallet is locked" without a mnemonic).
    static std::expected<MobileVrfProvider, MobileError> from_wallet(const MobileWallet& wallet);

    // The 32-byte member public key.
    std::expected<std::vector<std::uint8_t>, MobileError> derive_member_key() const;
    // The 96-byte ring-VRF signature of the message.
    std::expected<std::vector<std::uint8_t>, MobileError> sign(
        std::span<const std::uint8_t> message) const;

  private:
    explicit MobileVrfProvider(velmora_secret::SecretArray<32> entropy)
        : entropy_(std::move(entropy)) {}
    velmora_secret::SecretArray<32> entropy_;
};

}  // namespace velmora_mobile
