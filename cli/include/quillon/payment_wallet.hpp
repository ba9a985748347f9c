#pragma once
// The chain-facing steps of chat-e2e-v2-payment: top-up, recovery, the readiness checks and the
// on-chain check of the coins to pay with. Each prints its marker lines to standard error.
//
// Errors: a coinage failure becomes an Error with the CoinageError's display text.
// Thread: blocking calls on the calling thread; each opens its own chain clients.
// Secrets: the vault is borrowed; the faucet secret URI is copied from COINAGE_FAUCET_SURI
// (else the profile) straight into a wiping buffer; the environment itself keeps its copy for the
// life of the process.
#include <cstdint>

#include "quillon/error.hpp"
#include "quillon/payment_coins.hpp"
#include "quillon/payment_journal.hpp"
#include "velmora_coinage/vault.hpp"

namespace quillon {

// The faucet transfers (1 native unit, topup_cents / 100 asset units) and the voucher loads.
// Errors: "missing faucet suri", those of fund_testnet_account and onboard_public_funds,
// "coinage onboard failed: {}" when a load failed.
Result<> top_up(const CoinageNetworkProfile& profile, const velmora_coinage::CoinageVault& vault,
                const velmora_coinage::AccountId& account, std::uint64_t topup_cents,
                std::uint32_t start_voucher_index);

// recover_coins_and_vouchers at the current time, each skipped record reported as a
// CHAT_V2_PAYMENT_RECOVERY_SKIPPED line. Returns: the result. Errors: the recovery's.
Result<velmora_coinage::RecoveryResult> recover_from_chain(
    const std::string& url, const velmora_coinage::CoinageVault& vault,
    const velmora_coinage::RecoveryScanOptions& options);

// Up to 20 checks, 5 s apart (QUILLON_TEST_READINESS_SLEEP_MS replaces the pause in tests),
// until the estimate reaches `target`; each check replaces the working vouchers. Twenty checks
// short of the target still succeed: the payment that follows finds out.
// Errors: those of query_vouchers.
Result<> await_readiness(const std::string& url, const velmora_coinage::CoinageVault& vault,
                         velmora_coinage::RecoveryResult& working, std::uint64_t target);

// The coin the chain shows under the vault's coin key at `index`, if any; a record that cannot be
// a coin of the wallet (a value outside 0..14) counts as none.
// Returns: the coin, or none. Errors: the vault's, the storage read's.
Result<std::optional<velmora_coinage::CoinInfo>> coin_on_chain(
    const velmora_coinage::CoinageChainClient& chain, const velmora_coinage::CoinageVault& vault,
    std::uint32_t index);

// `state` with the journal's entries settled against the chain (settle_journal), each entry's
// marker line printed. Returns: the settled state. Errors: the connection's, those of the
// chain reads.
Result<velmora_coinage::RecoveryResult> settle_with_chain(
    const std::string& url, const velmora_coinage::CoinageVault& vault,
    velmora_coinage::RecoveryResult state, const PaymentJournal& journal);

// The positions of the coins `selection` takes from `working` that the chain does not show
// under their keys with their value (spent, or never made): they must not be paid with.
// Returns: those positions (no connection when the selection takes no coin). Errors: the
// connection's, those of coin_on_chain.
Result<std::vector<std::size_t>> coins_not_on_chain(
    const std::string& url, const velmora_coinage::CoinageVault& vault,
    const velmora_coinage::RecoveryResult& working,
    const velmora_coinage::CoinSelectionResult& selection);

}  // namespace quillon
