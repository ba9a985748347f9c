#pragma once
// Arguments of the calls the payment operations send (Balances and Assets transfers, and the
// Coinage load, split and unload), token amounts in chain units, the inherited implication that
// an unload's ring proofs sign, and the unload's two environment switches.
// Thread: pure functions (the switches read the environment). Secrets: none.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_coinage/records.hpp"
#include "velmora_coinage/tx_extensions.hpp"

namespace velmora_coinage {

// New coins of one value: the exponent and one owner account per coin.
struct SplitDestinationGroup {
    std::int8_t exponent = 0;
    std::vector<AccountId> owners;
    friend bool operator==(const SplitDestinationGroup&, const SplitDestinationGroup&) = default;
};

enum class ProofSignMode { Raw, Empty, AccountContext, Substrate };

// Returns: amount * 10^decimals. Errors: "decimal factor overflow" (decimals over 38),
// "scaled amount overflow".
std::expected<uint128, GeneralError> scale_units(uint128 amount, std::uint8_t decimals);
// The encoders never fail except where an expected says so.
// Returns: destination as an account-id address (00, 32 bytes), then Compact(amount).
Bytes encode_balances_transfer_args(const AccountId& destination, uint128 amount);
// Returns: the asset's location (parents 1; parachain 1000, pallet instance 50, general index
// `asset_id`), the destination address, Compact(amount).
Bytes encode_assets_transfer_args(uint128 asset_id, const AccountId& destination, uint128 amount);
// Returns: 00 (the external asset), the exponent byte, the member key, the 96-byte proof.
// Errors: "proof_of_ownership must be exactly 96 bytes".
std::expected<Bytes, GeneralError> encode_load_recycler_with_external_asset_args(
    std::int8_t exponent, const AccountId& member_key, std::span<const std::uint8_t> proof);
// Returns: Compact group count, then per group the exponent byte and its Compact-counted owners.
Bytes encode_split_args(const std::vector<SplitDestinationGroup>& groups);
// Returns: Compact-counted aliases, coin value, ring and revision (u32 little-endian), then the
// groups as encode_split_args writes them.
Bytes encode_unload_recycler_into_coins_args(const std::vector<AccountId>& aliases,
                                             std::uint8_t coin_value, std::uint32_t ring,
                                             std::uint32_t revision,
                                             const std::vector<SplitDestinationGroup>& groups);
// Returns: BLAKE2b-256 of the extension version, the call, and what the extensions after
// AsCoinage carry and sign (immortal, the nonce and tip, the versions, genesis twice).
Bytes compute_inherited_implication(std::span<const std::uint8_t> call, std::uint32_t nonce,
                                    uint128 tip, std::uint32_t spec_version,
                                    std::uint32_t transaction_version, const H256& genesis,
                                    bool restrict_origins);

// Returns: the mode COINAGE_PROOF_SIGN_MODE names, read at each call: substrate (also when unset
// or not UTF-8), empty, raw in any ASCII case; any other value is AccountContext.
ProofSignMode lite_people_proof_sign_mode();
// Returns: orvaline_people_restrict_origins_enabled() (COINAGE_RESTRICT_ORIGINS "1" or "true"
// in any ASCII case), read at each call.
bool lite_people_restrict_origins_enabled();

}  // namespace velmora_coinage
