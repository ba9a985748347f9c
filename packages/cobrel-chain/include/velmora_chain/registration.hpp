#pragma once
// Lite-person attestation on a People chain (the PeopleLite attest call as a signed version-4
// extrinsic), statement-allowance provisioning through Sudo, and the raw-metadata scans and
// extrinsic builders both use. Every failure is a message text.
// One of three `registration` modules: velmora_encoding::registration (signed payloads and
// call arguments, no I/O), velmora_chain_core::registration (single People-chain JSON-RPC
// requests) and velmora_chain::registration (the attest extrinsic and provisioning).
// Thread: any thread; no state is shared. Secrets: the development key and a verifier secret
// live in wiping buffers for one call and are never printed or logged.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_chain_core/chain.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_chain::registration {

template <class T>
using Result = std::expected<T, std::string>;
using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;
using velmora_chain_core::ChainId;

// The development key (Sudo and verifier key of the test chains): a 32-byte sr25519 mini secret
// in hex, default the public development key of "//Alice". Never printed or logged.
inline constexpr const char* kDevSeedVar = "TAMBERLY_DEV_SEED";

// ---- metadata scans

struct Skip {
    bool ok = false;
    std::size_t position = 0;  // after the item when ok
};
// Metadata is untrusted: each scan reads at most `limit` (and the data's end) and refuses counts
// past its bound instead of trusting them. Returns: ok and the position after the item; not ok
// for anything malformed.
// A compact count (at most 1024) of texts, each a compact length (at most 65536) and its bytes.
Skip skip_vec_of_strings(std::span<const std::uint8_t> data, std::size_t position,
                         std::size_t limit);
// 0, or 1 followed by a compact.
Skip skip_option_compact(std::span<const std::uint8_t> data, std::size_t position,
                         std::size_t limit);

// Returns: the index (at most 200) of the first well-formed pallet record of that name, or none.
std::optional<std::uint8_t> scan_pallet_index_in_metadata(std::span<const std::uint8_t> metadata,
                                                          std::string_view pallet);
// Returns: the index (at most 100) of the call of that name in the pallet's own call type, or
// none.
std::optional<std::uint8_t> scan_call_index_in_metadata(std::span<const std::uint8_t> metadata,
                                                        std::string_view pallet,
                                                        std::string_view call);
// Returns: (System index, Sudo index); System is always 0.
// Errors: "metadata too short", "bad metadata magic: [{}, {}, {}, {}]", "Sudo pallet not found in
// metadata — chain may not have sudo".
Result<std::pair<std::uint8_t, std::uint8_t>> parse_pallet_indices(
    std::span<const std::uint8_t> metadata);

// ---- extrinsics

// Returns: the compact length of the bytes, then the bytes.
Bytes scale_bytes(std::span<const std::uint8_t> bytes);

// A signed version-4 extrinsic of the call: immortal, no tip, signed over call ++ extra ++
// (spec, transaction version, genesis, genesis), hashed first when longer than 256 bytes.
// Returns: the Compact-length-prefixed extrinsic. Errors: none from this form (the signer is
// given).
Result<Bytes> build_people_next_extrinsic(std::span<const std::uint8_t> call,
                                          std::uint32_t spec_version,
                                          std::uint32_t transaction_version, const Hash& genesis,
                                          std::uint32_t nonce,
                                          const velmora_sr25519::Keypair& signer);
// The same, signed by the development key. Errors: those of dev_seed.
Result<Bytes> build_signed_extrinsic(std::span<const std::uint8_t> call, std::uint32_t spec_version,
                                     std::uint32_t transaction_version, const Hash& genesis,
                                     std::uint32_t nonce);

// ---- attestation

struct AttestArgs {
    Hash candidate{};
    std::array<std::uint8_t, 64> candidate_signature{};
    Hash ring_vrf_key{};
    std::array<std::uint8_t, 96> proof_of_ownership{};
    std::array<std::uint8_t, 64> consumer_registration_signature{};
    std::array<std::uint8_t, 65> identifier_key{};
    std::string username;
    std::optional<Bytes> extra_payload;
};

// Submits PeopleLite.attest signed by the verifier key to one node; returns the transaction
// hash the node reports (inclusion is not awaited).
// Errors: "{step}: {}" for the runtime version, genesis hash, metadata, nonce and submit
// queries; "PeopleLite pallet not found in metadata", "PeopleLite::attest call not found in
// metadata", "build extrinsic: {}".
Result<Hash> attest_lite_person(std::string_view endpoint, const AttestArgs& args,
                                const velmora_secret::SecretArray<32>& verifier_secret);

// ---- statement allowance

// Returns: the development key's 32-byte mini secret (the setting, or its default), in a wiping
// buffer the caller owns.
// Errors: "TAMBERLY_DEV_SEED must hold a 32-byte sr25519 mini secret in hex" (the text never
// repeats the setting's value).
Result<velmora_secret::SecretArray<32>> dev_seed();
// Returns: the development key's public key. Errors: those of dev_seed.
Result<velmora_sr25519::PublicKey> alice_public_key();
// The chain's Sudo key must be the development key.
// Errors: the storage query's, "Sudo::Key is not set; …", "invalid Sudo::Key hex: {}", "Alice
// is not the current Sudo key (sudo={}, alice={}); …".
Result<void> ensure_alice_is_sudo_key(ChainId chain);
// Makes sure the statement allowance of `public_key` exists, writing it through Sudo when it
// does not and waiting until it shows up.
// Blocks up to 30 s after the submission, polling every 3 s. Errors: the queries' and builders'
// texts, "extrinsic submitted (tx={}) but allowance not found after 30s".
Result<void> ensure_statement_allowance(const std::array<std::uint8_t, 32>& public_key,
                                        ChainId chain);

}  // namespace velmora_chain::registration
