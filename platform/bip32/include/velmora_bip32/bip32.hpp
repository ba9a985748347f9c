#pragma once
// BIP-32 hierarchical derivation of secp256k1 private keys (private parent -> private child).
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_secret/secret.hpp"

namespace velmora_bip32 {

inline constexpr std::uint32_t kHardened = 0x80000000u;

// "m/44'/60'/0'/0/0": "m", then indices below 2^31, hardened ones marked with ' (or h).
std::expected<std::vector<std::uint32_t>, std::string> parse_path(std::string_view path);

class ExtendedPrivateKey {
  public:
    // Master key: HMAC-SHA512 keyed "Bitcoin seed" over a 16- to 64-byte seed.
    static std::expected<ExtendedPrivateKey, std::string> from_seed(
        std::span<const std::uint8_t> seed);

    // One child; index >= kHardened is a hardened step. Fails (with probability below 2^-127)
    // when the step yields no valid key, as BIP-32 defines.
    std::expected<ExtendedPrivateKey, std::string> derive_child(std::uint32_t index) const;
    std::expected<ExtendedPrivateKey, std::string> derive_path(std::string_view path) const;

    const velmora_secret::SecretArray<32>& private_key() const { return key_; }
    // Secret too: with a leaked child key, a parent's chain code gives the parent key.
    const velmora_secret::SecretArray<32>& chain_code() const { return chain_code_; }
    std::uint8_t depth() const { return depth_; }
    // SEC1 public keys of the private key.
    std::array<std::uint8_t, 33> public_key() const;
    std::array<std::uint8_t, 65> public_key_uncompressed() const;

    ExtendedPrivateKey clone() const {
        return ExtendedPrivateKey(key_.clone(), chain_code_.clone(), depth_);
    }

  private:
    ExtendedPrivateKey(velmora_secret::SecretArray<32> key, velmora_secret::SecretArray<32> chain,
                       std::uint8_t depth)
        : key_(std::move(key)), chain_code_(std::move(chain)), depth_(depth) {}
    velmora_secret::SecretArray<32> key_;
    velmora_secret::SecretArray<32> chain_code_;
    std::uint8_t depth_ = 0;
};

}  // namespace velmora_bip32
