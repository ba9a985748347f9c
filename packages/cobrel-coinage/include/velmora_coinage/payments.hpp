#pragma once
// Carrying out a payment: whole coins handed over, a split of one coin on the chain, or vouchers
// unloaded into fresh coins; test-network funding and the loading of vouchers into recyclers.
//
// Errors: CoinageError; failures of the clients below arrive as Message with their general
// error's text. A function that submits blocks until each transaction is finalized (within the
// watch deadline) and stops at the first failure: what was finalized before stays on chain.
// Thread: no shared state; each call makes its own clients. Secrets: keys are derived from the
// vault for one signature and wiped; none is returned.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_coinage/call_args.hpp"
#include "velmora_coinage/chain_client.hpp"
#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/recovery.hpp"
#include "velmora_coinage/selection.hpp"
#include "velmora_coinage/vault.hpp"

namespace velmora_coinage {

// One coin key handed to the payee.
struct MemoEntry {
    AccountId source_account{};
    AccountId payee_account{};
    std::uint32_t derivation_index = 0;
    friend bool operator==(const MemoEntry&, const MemoEntry&) = default;
};

struct TransferExecution {
    std::vector<H256> hashes;  // one per unload transaction
    std::vector<std::uint32_t> consumed;
    std::vector<CoinInfo> change;
    std::optional<H256> split_hash;
    std::vector<MemoEntry> memo_entries;
};

// Adds the owner to the group of its exponent, opening the group (at the end) when new.
void push_grouped_split_destination(std::vector<SplitDestinationGroup>& groups,
                                    std::int8_t exponent, const AccountId& owner);
// One fresh index from `next` per exponent: its coin account joins the split groups and a memo
// entry (source -> payee, index) is recorded. Errors: those of `next` and the vault.
std::expected<void, CoinageError> allocate_recipient_outputs(
    std::span<const std::int8_t> exponents, const AccountId& source, const AccountId& payee,
    const CoinageVault& vault, NextIndexSource& next, std::vector<SplitDestinationGroup>& groups,
    std::vector<MemoEntry>& memo);
// The same for change, kept as coins of the given age.
// Errors: Message "coin exponent {e} is outside 0..14", those of `next` and the vault.
std::expected<void, CoinageError> allocate_change_outputs(
    std::span<const std::int8_t> exponents, std::uint16_t age, const CoinageVault& vault,
    NextIndexSource& next, std::vector<SplitDestinationGroup>& groups,
    std::vector<CoinInfo>& change);

// Whole coins handed over as they are: each must exist and have a derivation index; their
// indices go to `consumed`, their keys to the memo list.
// Errors: Message "coin index {i} out of range", "coin at index {i} has no derivation index".
std::expected<void, CoinageError> hand_over_whole_coins(std::span<const std::size_t> positions,
                                                        std::span<const CoinInfo> coins,
                                                        const AccountId& payee,
                                                        TransferExecution& out);

// Exact matches and splits (an unload selection is refused: use execute_unload_into_coins).
// An exact match sends nothing; a split validates, submits and watches one Coinage.split signed
// by the overflow coin's key. Returns: the consumed indices and memo entries, and for a split its
// finalized block (split_hash) and the change coins. Errors: those above, "overflow coin has no
// derivation index", the clients' (connect, metadata, nonce, validation, watch, dispatch) as
// Message.
std::expected<TransferExecution, CoinageError> execute_transfer(
    std::string_view url, std::span<const CoinInfo> coins, const CoinSelectionResult& selection,
    const AccountId& payee, NextIndexSource& next, const CoinageVault& vault);

// ---- unload ---------------------------------------------------------------------------------

struct FreeUnloadToken {
    std::uint32_t period = 0;
    std::uint32_t slot = 0;
    friend bool operator==(const FreeUnloadToken&, const FreeUnloadToken&) = default;
};
inline constexpr std::uint64_t kUnloadPeriodSeconds = 86400;
inline constexpr std::uint32_t kUnloadSlots = 10;

// The runtime's labels; COINAGE_RECYCLER_CONTEXT (32 ASCII bytes) and COINAGE_UNLOAD_TOKEN_LABEL
// (24 ASCII bytes) replace the defaults. A setting of the wrong length is an error.
inline constexpr std::string_view kDefaultRecyclerContext = "coinage/recycler/alias-context/0";
inline constexpr std::string_view kDefaultUnloadTokenLabel = "coinage/free-unload-tok/";
// Returns: the setting's bytes as they are (not checked for ASCII), else the default.
// Errors: Message "{setting} must be {n} bytes, got {m}" (the setting is read at each call).
std::expected<std::array<std::uint8_t, 32>, CoinageError> recycler_context();
std::expected<std::array<std::uint8_t, 24>, CoinageError> unload_token_label();

// Returns: the period of `now`, preceded by the previous one while `now` is within its first
// hour; empty for length 0.
std::vector<std::uint32_t> valid_periods(std::uint64_t now, std::uint64_t length);
// Returns: the unload-token label ++ period (u32 LE) ++ slot (u32 LE). Errors: those of
// unload_token_label.
std::expected<std::array<std::uint8_t, 32>, CoinageError> free_unload_token_context(
    std::uint32_t period, std::uint32_t slot);
// Returns: BLAKE2b-256 of key ++ compact(context length) ++ context.
std::array<std::uint8_t, 32> lite_alias(const AccountId& key,
                                        std::span<const std::uint8_t> context);
// Returns: the full storage key of Coinage::ConsumedFreeUnloadTokens(period, alias).
Bytes consumed_free_unload_token_key(std::uint32_t period,
                                     const std::array<std::uint8_t, 32>& alias);
// Returns: `first`, then `second` when different, then every other revision 0..64 in order.
std::vector<std::uint32_t> recycler_revision_candidates(std::optional<std::uint32_t> first,
                                                        std::optional<std::uint32_t> second);
// Returns: whether the error text (context and causes) carries the runtime's stale-revision
// refusal, "Invalid(Custom(59))".
bool is_invalid_recycler_revision_error(const GeneralError& error);
// Returns: the first (period, slot) of the valid periods whose token the account has not
// consumed. Errors: Message "query ConsumedFreeUnloadTokens: {}", "no free unload token slot
// available", those of free_unload_token_context.
std::expected<FreeUnloadToken, CoinageError> resolve_free_unload_token(
    const CoinageChainClient& chain, const AccountId& account, std::uint64_t now);

// One unload transaction per group; `on_finalized`, when given, sees the execution so far after
// each of them is finalized (so a caller can record it before the next one, or a failure, comes).
// Each revision candidate is validated in turn until the runtime accepts one; only the accepted
// extrinsic is submitted. Returns: one finalized block hash per group, the consumed coins, the
// change coins and the memo entries. Errors: the vault's (Locked among them), the chain queries',
// Message "recycler group has no voucher indices", "no valid recycler revision found", and the
// validation or watch failure of a group.
using OnFinalized = std::function<void(const TransferExecution& so_far)>;
std::expected<TransferExecution, CoinageError> execute_unload_into_coins(
    std::string_view url, std::span<const std::size_t> coin_indices,
    std::span<const RecyclerGroupAllocation> groups, std::span<const CoinInfo> coins,
    std::span<const VoucherInfo> vouchers, const AccountId& payee, NextIndexSource& next,
    const CoinageVault& vault, const OnFinalized& on_finalized = {});

// ---- funding and onboarding -----------------------------------------------------------------

struct TestnetFundingResult {
    std::optional<H256> native;
    std::optional<H256> asset;
};
struct LoadedVoucher {
    H256 block{};
    VoucherQuery voucher;
};
struct OnboardPublicFundsResult {
    std::vector<LoadedVoucher> loaded;
    std::optional<std::int8_t> failed_exponent;
    std::optional<std::uint32_t> failed_derivation_index;
    std::optional<std::string> error;
};

// The faucet's secret URI is read into a wiping buffer by the caller and never quoted in errors.
// Sends a Balances transfer (the first of transfer_allow_death, transfer, transfer_keep_alive
// the metadata has) when native_amount is not 0, then an Assets.transfer when asset_amount is
// not 0; each is watched to finalization. Returns: the finalized block of each transfer sent.
// Errors: Message "faucet secret URI: {}", "Balances pallet missing from metadata", "no supported
// Balances transfer call found", "asset transfer requested without asset_id", the pUSD faucet
// text for Assets.BalanceLow, the clients'.
std::expected<TestnetFundingResult, CoinageError> fund_testnet_account(
    std::string_view url, std::string_view faucet_suri, const AccountId& destination,
    uint128 native_amount, std::uint8_t native_decimals, std::optional<uint128> asset_id,
    uint128 asset_amount, std::uint8_t asset_decimals);
// Loads one voucher per coin of `cents` (decomposed), at first_index, first_index + 1, … in
// order. Returns: the vouchers loaded, each with its block; a failed load ends the loop and is
// reported in the result (failed_* and error), not as an error. Errors: those of the decomposition
// and ensure_derivation_range, before anything is sent.
std::expected<OnboardPublicFundsResult, CoinageError> onboard_public_funds(
    std::string_view url, const CoinageVault& vault, std::uint64_t cents,
    std::uint32_t first_index);
// One Coinage.load_recycler_with_external_asset for the voucher at `index`, signed by the
// vault's public account, validated, then watched to finalization.
// Returns: the finalized block's hash.
// Errors: Message "invalid voucher exponent {e}", the vault's, the clients'.
std::expected<H256, CoinageError> load_recycler_with_external_asset(std::string_view url,
                                                                    const CoinageVault& vault,
                                                                    std::uint32_t index,
                                                                    std::int8_t exponent);

}  // namespace velmora_coinage
