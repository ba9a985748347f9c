/*
 * Funds, onboards, recovers and reconciles a coinage wallet against the chain, turning each
 * velmora_coinage error into this program's Result failure through coinage(). top_up funds a
 * testnet account and then onboards public funds; recover_from_chain rebuilds coins and vouchers
 * from chain records; await_readiness re-queries vouchers until the spendable estimate reaches a
 * target; settle_with_chain checks the payment journal against live coin and voucher state;
 * coins_not_on_chain finds selected coins the chain does not hold as recorded. Progress goes to
 * stderr as CHAT_V2_PAYMENT_* marker lines.
 */
#include "quillon/payment_wallet.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "quillon/clock.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "velmora_coinage/error.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_text/setting.hpp"

namespace quillon {
namespace {

using namespace velmora_coinage;

// Keeps only the error's message text; any other detail of the CoinageError is dropped.
std::unexpected<Error> coinage(const CoinageError& error) {
    return fail(error.message());
}

template <class T>
std::string debug_optional(const std::optional<T>& v) {
    // An engaged value prints as Some(n) through std::to_string, so T must be a type to_string
    // accepts; an empty optional prints None.
    return v ? "Some(" + std::to_string(v.value()) + ")" : "None";
}

// The test variable counts only when it parses as an integer no greater than 5000: "250" gives 250
// ms, while a missing, unparsable or larger value such as "9000" falls back to 5 s.
std::chrono::milliseconds readiness_pause() {
    if (const char* ms = std::getenv("QUILLON_TEST_READINESS_SLEEP_MS"))
        if (auto value = parse_u64(ms); value && *value <= 5000)
            return std::chrono::milliseconds(*value);
    return std::chrono::seconds(5);
}

}  // namespace

Result<> top_up(const CoinageNetworkProfile& profile, const CoinageVault& vault,
                const AccountId& account, std::uint64_t topup_cents,
                std::uint32_t start_voucher_index) {
    // Held in a wiping buffer from the moment it is read.
    velmora_secret::SecretBytes suri;
    // The environment variable wins over the profile's faucet SURI; with neither, top-up fails
    // before any network call.
    if (auto value = velmora_text::env_text("COINAGE_FAUCET_SURI")) {
        suri = velmora_secret::SecretBytes(
            {reinterpret_cast<const std::uint8_t*>(value->data()), value->size()});
    } else if (profile.faucet_suri) {
        suri = velmora_secret::SecretBytes(
            {reinterpret_cast<const std::uint8_t*>(profile.faucet_suri->data()),
             profile.faucet_suri->size()});
    } else {
        return fail("missing faucet suri");
    }
    const std::string_view suri_text(reinterpret_cast<const char*>(suri.data()), suri.size());
    // Funding takes whole units: topup_cents / 100 truncates, so 250 cents funds 2 and 99 cents
    // funds 0, while onboarding below still gets the full cent amount.
    auto funded = fund_testnet_account(profile.funding_rpc_url, suri_text, account, 1,
                                       profile.native_decimals, profile.asset_id, topup_cents / 100,
                                       profile.asset_decimals);
    if (!funded) return coinage(funded.error());
    err_line("CHAT_V2_PAYMENT_FUNDING_OK native=" + debug_hash(funded->native) +
             " asset=" + debug_hash(funded->asset));

    auto onboarded = onboard_public_funds(profile.rpc_url, vault, topup_cents, start_voucher_index);
    if (!onboarded) return coinage(onboarded.error());
    // The report is printed before the error check, so a partial onboard still shows how many were
    // loaded and where it stopped.
    err_line(
        "CHAT_V2_PAYMENT_ONBOARD loaded=" + std::to_string(onboarded->loaded.size()) +
        " failed_exponent=" +
        debug_optional(onboarded->failed_exponent.transform(
            [](std::int8_t e) { return static_cast<int>(e); })) +
        " failed_derivation_index=" + debug_optional(onboarded->failed_derivation_index) +
        " error=" + (onboarded->error ? "Some(" + debug_quoted(*onboarded->error) + ")" : "None"));
    // An onboard that reports an error fails top_up even though the call itself returned a value.
    if (onboarded->error) return fail("coinage onboard failed: " + *onboarded->error);
    return {};
}

Result<RecoveryResult> recover_from_chain(const std::string& url, const CoinageVault& vault,
                                          const RecoveryScanOptions& options) {
    // A copy, so the caller's options stay unchanged; any on_skipped the caller set is replaced by
    // the reporter below.
    RecoveryScanOptions reported = options;
    // A record no coin of the wallet can be is left out; the run says which.
    reported.on_skipped = [](const SkippedRecord& s) {
        err_line(std::string("CHAT_V2_PAYMENT_RECOVERY_SKIPPED kind=") +
                 (s.kind == SkippedRecord::Kind::Coin ? "coin" : "voucher") +
                 " index=" + std::to_string(s.derivation_index) + " key=" + hex_prefixed(s.key) +
                 " reason=" + debug_quoted(s.reason));
    };
    auto recovered = recover_coins_and_vouchers(url, now_unix_seconds(), vault, reported);
    if (!recovered) return coinage(recovered.error());
    return std::move(*recovered);
}

Result<> await_readiness(const std::string& url, const CoinageVault& vault, RecoveryResult& working,
                         std::uint64_t target) {
    // At most 20 rounds; success means every query worked, not that the target was reached, since
    // the loop can run out of attempts with the estimate still below target.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        // Rebuilt each round from the vouchers the previous round returned, so a voucher missing
        // from one reply is not asked about again.
        std::vector<VoucherQuery> queries;
        for (const VoucherInfo& v : working.vouchers)
            queries.push_back({0, v.derivation_index, v.exponent});
        auto vouchers = query_vouchers(url, vault, queries, now_unix_seconds());
        if (!vouchers) return coinage(vouchers.error());
        working.vouchers = std::move(*vouchers);
        const std::uint64_t estimate = spendable_estimate(working);
        err_line("CHAT_V2_PAYMENT_READINESS attempt=" + std::to_string(attempt) +
                 " spendable_estimate=" + std::to_string(estimate));
        // No pause follows the round that reaches the target.
        if (estimate >= target) break;
        std::this_thread::sleep_for(readiness_pause());
    }
    return {};
}

Result<std::optional<CoinInfo>> coin_on_chain(const CoinageChainClient& chain,
                                              const CoinageVault& vault, std::uint32_t index) {
    // Looked up by the account id the vault derives for this index; a derivation failure is an
    // error, not an absent coin.
    auto owner = vault.coin_account_id(index);
    if (!owner) return coinage(owner.error());
    auto stored =
        chain.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(owner->begin(), owner->end())});
    if (!stored) return coinage(CoinageError::from(stored.error()));
    // No stored record and a record that fails to decode both read as no coin on chain.
    if (!*stored) return std::nullopt;
    auto record = decode_coin_record(**stored);
    if (!record) return std::nullopt;
    // The stored value byte serves both as the coin's signed exponent and as the input to
    // cents_of.
    const std::uint8_t value = record->first.value;
    return CoinInfo{index, *owner, static_cast<std::int8_t>(value), cents_of(value),
                    record->first.age};
}

Result<RecoveryResult> settle_with_chain(const std::string& url, const CoinageVault& vault,
                                         RecoveryResult state, const PaymentJournal& journal) {
    auto chain = CoinageChainClient::connect(url);
    if (!chain) return coinage(CoinageError::from(chain.error()));
    // Both lambdas capture chain, url and vault by reference, so the view is usable only during
    // the settle_journal call below.
    JournalChainView view;
    view.coin = [&](std::uint32_t index) { return coin_on_chain(*chain, vault, index); };
    view.voucher = [&](std::uint32_t index,
                       std::int8_t exponent) -> Result<std::optional<VoucherInfo>> {
        auto found = query_vouchers(url, vault, {{0, index, exponent}}, now_unix_seconds());
        if (!found) return coinage(found.error());
        // A voucher the chain has no recycler location for was never loaded.
        if (found->size() != 1 || !found->front().recycler_value) return std::nullopt;
        return std::move(found->front());
    };
    return settle_journal(std::move(state), journal, view, err_line);
}

Result<std::vector<std::size_t>> coins_not_on_chain(const std::string& url,
                                                    const CoinageVault& vault,
                                                    const RecoveryResult& working,
                                                    const CoinSelectionResult& selection) {
    const auto positions = selected_coins(selection);
    std::vector<std::size_t> missing;
    // An empty selection returns at once without connecting.
    if (positions.empty()) return missing;
    auto chain = CoinageChainClient::connect(url);
    if (!chain) return coinage(CoinageError::from(chain.error()));
    const auto reuse = chain->reuse_runtime_version();
    for (std::size_t pos : positions) {
        // Positions beyond the coin list and coins without a derivation index cannot be looked up,
        // so they are neither checked nor reported.
        if (pos >= working.coins.size()) continue;
        const CoinInfo& c = working.coins[pos];
        if (!c.derivation_index) continue;
        auto found = coin_on_chain(*chain, vault, *c.derivation_index);
        if (!found) return std::unexpected(std::move(found.error()));
        // Missing means the chain holds no coin for the index or holds one with another exponent;
        // local exponent 3 against chain exponent 2 is reported.
        if (!*found || (*found)->exponent != c.exponent) missing.push_back(pos);
    }
    return missing;
}

}  // namespace quillon
