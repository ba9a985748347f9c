#pragma once
// BIP-32 hierarchical derivation of secp256k1 private keys (private parent -> private child).
//
// Thread: any thread; an ExtendedPrivateKey is an immutable value, and the one secp256k1
// context is made and randomised once per process on first use, then only read. A library
// failure there, or a public key of a key already checked, aborts the process. Secrets: the key and
// the chain code live in wiping buffers (move-only; clone() copies explicitly); intermediate HMAC
// output is wiped.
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
// Returns: the indices, hardened ones with kHardened set. Errors: "derivation path must start
// with m", "derivation path: expected / after m or an index", "derivation path: missing index",
// "derivation path: index out of range", "derivation path: too deep" (over 255 steps).
std::expected<std::vector<std::uint32_t>, std::string> parse_path(std::string_view path);

class ExtendedPrivateKey {
  public:
    // Master key: HMAC-SHA512 keyed "Bitcoin seed" over a 16- to 64-byte seed.
    // Errors: "BIP-32 seed must be 16 to 64 bytes, got {n}", "HMAC-SHA512 failed", "seed gives no
    // valid master key".
    static std::expected<ExtendedPrivateKey, std::string> from_seed(
        std::span<const std::uint8_t> seed);

    // One child; index >= kHardened is a hardened step. Fails (with probability below 2^-127)
    // when the step yields no valid key, as BIP-32 defines. Returns: the child.
    // Errors: "derivation too deep" (depth 255), "HMAC-SHA512 failed", "child key {i} is
    // invalid"; derive_path also those of parse_path.
    std::expected<ExtendedPrivateKey, std::string> derive_child(std::uint32_t index) const;
    std::expected<ExtendedPrivateKey, std::string> derive_path(std::string_view path) const;

    const velmora_secret::SecretArray<32>& private_key() const { return key_; }
    // Secret too: with a leaked child key, a parent's chain code gives the parent key.
    const velmora_secret::SecretArray<32>& chain_code() const { return chain_code_; }
    std::uint8_t depth() const { return depth_; }
    // Returns: the SEC1 public keys (compressed, uncompressed) of the private key.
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
