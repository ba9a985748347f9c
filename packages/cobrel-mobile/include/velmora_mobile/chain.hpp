#pragma once
// The facade's chain client: blocking lookups of usernames and identities on a People chain, the
// lite-person attestation, the statement allowance, and the process-wide statement-store client.
// Every call is a plain blocking call; every failure is MobileError::Chain (Wallet where a wallet
// is read). No operation reads the client's fields after construction: they all work on
// process-wide services, so any client may be used for any call.
// Thread: any thread may call; the statement-store calls share the process-wide store's lock.
// Secrets: a verifier secret is copied into a wiping buffer for the one call; the statement key
// lives in the statement-store client (see velmora_chain/statement_store/client.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_chain/client.hpp"
#include "velmora_mobile/encoding.hpp"
#include "velmora_mobile/error.hpp"
#include "velmora_mobile/wallet.hpp"

namespace velmora_mobile {

// The chains a facade caller can name: 0 PolkadotAssetHub, 1 PaseoAssetHub, 2 PolkadotPeople,
// 3 PaseoBulletin, 4 Orvaline, 5 OrvalinePeople, 6 PaseoPeopleNext.
enum class MobileNetwork : std::uint8_t {
    PolkadotAssetHub = 0,
    PaseoAssetHub = 1,
    PolkadotPeople = 2,
    PaseoBulletin = 3,
    Orvaline = 4,
    OrvalinePeople = 5,
    PaseoPeopleNext = 6,
};
// Returns: the chain a network value names; a value outside 0-6 names no chain (Unknown).
velmora_chain_core::ChainId chain_of(MobileNetwork network);

class MobileChainClient {
  public:
    static constexpr std::string_view kLogTarget = "velmora_mobile::chain";
    static constexpr std::string_view kClientName = "polkadot-cobrel";

    // Touches neither the file system nor the network.
    explicit MobileChainClient(std::string data_dir, std::uint32_t backend = 0);

    // Returns: the account's consumer record on the network's chain, or none.
    // Errors: the chain lookup's text (endpoint, decoding), as Chain.
    std::expected<std::optional<MobileConsumerInfo>, MobileError> resolve_identity(
        std::string_view account_id_hex, MobileNetwork network) const;
    // Returns: the owner as "0x" and 64 hex digits, or none (the name is free).
    // Errors: the chain lookup's text, as Chain.
    std::expected<std::optional<std::string>, MobileError> resolve_username(
        std::string_view username, MobileNetwork network) const;
    // Submits PeopleLite.attest signed by the verifier; returns the 32-byte transaction hash.
    // Errors: "{name} must be {n} bytes, got {m}" for each fixed-size argument (checked in
    // order, the verifier secret last, before anything is sent), then the attestation's text.
    std::expected<std::vector<std::uint8_t>, MobileError> attest_lite_person(
        std::string_view endpoint, std::span<const std::uint8_t> candidate,
        std::span<const std::uint8_t> candidate_signature,
        std::span<const std::uint8_t> ring_vrf_key,
        std::span<const std::uint8_t> proof_of_ownership,
        std::span<const std::uint8_t> consumer_registration_signature,
        std::span<const std::uint8_t> identifier_key, std::string_view username,
        const std::optional<std::vector<std::uint8_t>>& extra_payload,
        std::span<const std::uint8_t> verifier_secret) const;
    // Errors: "pubkey must be 32 bytes, got {n}", then the provisioning's text.
    std::expected<void, MobileError> ensure_statement_allowance(
        std::span<const std::uint8_t> public_key, MobileNetwork network) const;

    // Starts the process-wide statement-store client with the persisted peer key of the key
    // directory. Errors: the store's text, as Chain, when an existing key cannot be read or a
    // new one cannot be saved.
    std::expected<void, MobileError> statement_store_init(std::string_view key_dir) const;
    // The same with the wallet's statement key pair (the directory's key file is not read).
    // Errors: the wallet's, as Wallet ("wallet is locked" without a mnemonic).
    std::expected<void, MobileError> statement_store_init_with_wallet(
        std::string_view key_dir, const MobileWallet& wallet) const;
    // Returns: the public key (32 bytes) followed by the sr25519 signature (64 bytes).
    // Errors: "statement store not initialized".
    std::expected<std::vector<std::uint8_t>, MobileError> statement_store_sign(
        std::span<const std::uint8_t> payload) const;
    // Signs and submits one statement with the installed key (see client::submit).
    // Errors: "statement store not initialized", the encoder's and the transport's texts.
    std::expected<void, MobileError> statement_store_submit(std::string_view topic,
                                                            std::span<const std::uint8_t> data,
                                                            std::uint32_t priority) const;
    // Returns: the installed statement key's 32-byte public key, or none before any init.
    std::optional<std::vector<std::uint8_t>> statement_store_public_key_bytes() const;

    const std::string& data_dir() const { return data_dir_; }
    std::uint32_t backend() const { return backend_; }

  private:
    velmora_chain::ChainClient client_;
    std::string data_dir_;
    std::uint32_t backend_;
};

}  // namespace velmora_mobile
