#pragma once
// The coin bookkeeping of chat-e2e-v2-payment, apart from the chain: the payment network, the
// working state and how it changes with a payment, and where new coin key indices start.
//
// Thread: pure functions, except effective_coinage_profile, which reads the environment.
// Secrets: none (a profile's faucet_suri is never set by this file).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillon/payment_journal.hpp"
#include "velmora_coinage/payments.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/recovery.hpp"

namespace quillon {

// The built-in payment network; COINAGE_RPC_URL and FUNDING_RPC_URL replace its endpoints.
// There is no built-in faucet secret: COINAGE_FAUCET_SURI supplies it.
struct CoinageNetworkProfile {
    std::string name = "Paseo Testnet";
    std::string rpc_url = "wss://paseo-people-next-rpc.polkadot.io";
    std::string funding_rpc_url = "wss://paseo-people-next-rpc.polkadot.io";
    velmora_coinage::uint128 asset_id = 50000413;
    std::optional<std::string> faucet_suri;
    std::uint8_t asset_decimals = 18;
    std::uint8_t native_decimals = 10;
};
// Returns: the built-in profile with the two endpoint settings applied.
CoinageNetworkProfile effective_coinage_profile();

// Returns: the coins' cents plus 2^exponent of every ready or degraded voucher, saturating.
std::uint64_t spendable_estimate(const velmora_coinage::RecoveryResult& state);

// Returns: the number of new coin keys a selection's execution takes.
std::uint64_t new_coin_count(const velmora_coinage::CoinSelectionResult& selection);

// Returns: scanned_up_to + 256, raised past every coin's index and to the stored counter,
// saturating.
std::uint32_t next_coin_index(const velmora_coinage::RecoveryResult& state,
                              std::optional<std::uint32_t> counter);

// Returns: scan options that reach at least `floor` (capped at kMaxRecoveryScanFloor) before two
// empty windows may end the scan.
inline constexpr std::uint32_t kMaxRecoveryScanFloor = 1u << 16;
velmora_coinage::RecoveryScanOptions recovery_scan_options(std::uint32_t floor);
// Returns: how far a recovery must scan to see every coin the stored state or counter knows of; 0
// (the usual two empty windows) without a stored state.
std::uint32_t recovery_scan_floor(const std::optional<velmora_coinage::RecoveryResult>& persisted,
                                  std::optional<std::uint32_t> counter);

// With a stored state: the coins it holds that the chain still lists, and those beyond the
// scanned range (change coins of earlier runs at high indices); coins the chain lists under keys
// the state does not hold (keys handed to payees) are left out. The chain keeps listing a
// voucher after it was unloaded (unloads are anonymous): a voucher loaded before this run (index
// below `first_new_voucher`) that the stored state no longer holds was spent.
// Returns: the merged state; without a stored state, `recovered` as it is.
velmora_coinage::RecoveryResult merge_recovered(
    velmora_coinage::RecoveryResult recovered,
    const std::optional<velmora_coinage::RecoveryResult>& persisted,
    std::uint32_t first_new_voucher);

// The state once the first `groups_done` recycler groups of an unload (all of them for the other
// selections) and `execution` so far are on the chain: consumed coins and spent vouchers
// dropped, change coins added. Returns: that state.
velmora_coinage::RecoveryResult state_after_payment(
    const velmora_coinage::RecoveryResult& working,
    const velmora_coinage::CoinSelectionResult& selection,
    const velmora_coinage::TransferExecution& execution, std::size_t groups_done);

// The transactions a selection's execution submits, each as the journal entry written before it
// (what it spends, and its new coins at the indices the next-index source hands out from
// `first_index`: per transaction the payee's coins, then the change), and the handover entry:
// every coin the payment names as the payee's, whole coins handed over as they are included.
struct PaymentPlan {
    PaymentJournal transactions;
    JournalEntry handover;
};
// Returns: the plan; nothing is written or sent.
PaymentPlan plan_payment(const velmora_coinage::RecoveryResult& working,
                         const velmora_coinage::CoinSelectionResult& selection,
                         std::uint32_t first_index);

// Returns: positions in `working.coins` of the coins a selection spends or hands over.
std::vector<std::size_t> selected_coins(const velmora_coinage::CoinSelectionResult& selection);

// Returns: the debug form of an optional hash: None, or Some("<lowercase hex>").
std::string debug_hash(const std::optional<velmora_coinage::H256>& hash);
// Returns: the memo entries' derivation indices in decimal, joined by ",".
std::string index_list(const std::vector<velmora_coinage::MemoEntry>& memo);

}  // namespace quillon
