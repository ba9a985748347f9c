#pragma once
// The coin vault: the entropy of one BIP-39 mnemonic and every key the coinage client signs with,
// derived on demand and dropped after use. Coin keys are the sr25519 keys of the secret URIs
// "<phrase>//pps//coin//<i>"; voucher entropies follow the vault's own keyed-BLAKE2b junctions
// along "//pps//ring-vrf//<i>"; the public account is the wallet key of the mnemonic.
//
// Thread: const and stateless apart from the entropy; any number of threads may use one vault.
// Secrets: the entropy stays in a wiping buffer for the vault's life (copies are not made);
// every derived key is made afresh per call and belongs to the caller (wiped with the value).
// Errors: the coin and voucher derivations never return one today; the others say theirs.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_sr25519/sr25519.hpp"
#include "velmora_vrf/vrf_provider.hpp"

namespace velmora_coinage {

class CoinageVault {
  public:
    // Parses the phrase (NFKD, English words, checksum) and keeps only its entropy.
    // Returns: the vault. Errors: Message with the parser's text (positions and counts, never a
    // word).
    static std::expected<CoinageVault, CoinageError> from_mnemonic(std::string_view phrase);

    // Returns: the coin key pair of index `index`, its public key, or its signature of
    // `payload` with context "substrate".
    std::expected<velmora_sr25519::Keypair, CoinageError> coin_pair(std::uint32_t index) const;
    std::expected<AccountId, CoinageError> coin_account_id(std::uint32_t index) const;
    std::expected<velmora_sr25519::Signature, CoinageError> sign_coin_payload(
        std::uint32_t index, std::span<const std::uint8_t> payload) const;
    // Returns: scalar then nonce, the coin key as handed to a payee (a secret, the caller's).
    std::expected<velmora_secret::SecretArray<64>, CoinageError> coin_private_key_material(
        std::uint32_t index) const;

    // Returns: the voucher's ring-VRF entropy (a secret) and the member key derived from it.
    std::expected<velmora_secret::SecretArray<32>, CoinageError> voucher_entropy(
        std::uint32_t index) const;
    std::expected<AccountId, CoinageError> voucher_member_key(std::uint32_t index) const;
    // Returns: the 96-byte ring-VRF signature proving ownership of a voucher load.
    // Errors: Message with the ring-VRF provider's text.
    std::expected<velmora_vrf::Signature, CoinageError> voucher_signature(
        std::uint32_t index, std::span<const std::uint8_t> message) const;

    // Returns: the public account (wallet key of the mnemonic). Errors: Message when the entropy
    // does not make a mnemonic again (not for a vault made by from_mnemonic).
    std::expected<AccountId, CoinageError> public_account_id() const;
    // Returns: the public account's signature of `message` with signing context "substrate";
    // empty; the caller's bytes. Errors: those of public_account_id.
    std::expected<velmora_sr25519::Signature, CoinageError> sign_public_payload(
        std::span<const std::uint8_t> message) const;
    std::expected<velmora_sr25519::Signature, CoinageError> sign_public_raw_bytes(
        std::span<const std::uint8_t> message) const;
    std::expected<velmora_sr25519::Signature, CoinageError> sign_public_trusted_content(
        std::span<const std::uint8_t> message, std::span<const std::uint8_t> context) const;

    // The public account's key pair, for builders that sign themselves.
    std::expected<velmora_sr25519::Keypair, CoinageError> public_keypair() const {
        return public_pair();
    }

  private:
    explicit CoinageVault(velmora_secret::SecretBytes entropy) : entropy_(std::move(entropy)) {}
    std::expected<velmora_sr25519::Keypair, CoinageError> public_pair() const;
    velmora_secret::SecretBytes entropy_;
};

// The voucher-entropy construction over any path of hard junctions ("//a//b//7"): BLAKE2b-256
// of the entropy, then one keyed BLAKE2b-256 per junction with the junction's chain code as key.
// Returns: the entropy (a secret, the caller's). Errors: InvalidVoucherPath for a malformed path
// (empty, not made of "//"-led non-empty junctions).
std::expected<velmora_secret::SecretArray<32>, CoinageError> derive_voucher_entropy(
    std::span<const std::uint8_t> entropy, std::string_view path);

// New coin key indices, handed out one by one; it never wraps past the largest u32.
class NextIndexSource {
  public:
    explicit NextIndexSource(std::uint32_t start) : next_(start) {}
    // Returns: the next index. Errors: Message "coin derivation index space exhausted" once
    // 2^32 - 1 has been handed out.
    std::expected<std::uint32_t, CoinageError> next();
    // The first index not handed out yet (2^32 once exhausted).
    std::uint64_t peek() const { return next_; }

  private:
    std::uint64_t next_;
};

}  // namespace velmora_coinage
