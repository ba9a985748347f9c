#include "quillon/payment_coins.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>

#include "velmora_text/hex.hpp"
#include "velmora_text/setting.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

using namespace velmora_coinage;

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint32_t saturating_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kMaxU32));
}

}  // namespace

CoinageNetworkProfile effective_coinage_profile() {
    CoinageNetworkProfile profile;
    if (auto url = velmora_text::env_text("COINAGE_RPC_URL")) profile.rpc_url = *url;
    if (auto url = velmora_text::env_text("FUNDING_RPC_URL")) profile.funding_rpc_url = *url;
    return profile;
}

std::uint64_t spendable_estimate(const RecoveryResult& state) {
    std::uint64_t total = 0;
    for (const CoinInfo& c : state.coins)
        total = saturating_add(total, c.cents);
    for (const VoucherInfo& v : state.vouchers)
        if (is_ready(v.readiness) && exponent_in_use(v.exponent))
            total = saturating_add(total, cents_of(v.exponent));
    return total;
}

std::uint64_t new_coin_count(const CoinSelectionResult& selection) {
    if (const auto* split = std::get_if<Split>(&selection))
        return split->target_exponents.size() + split->change_exponents.size();
    std::uint64_t count = 0;
    if (const auto* unload = std::get_if<UnloadIntoCoins>(&selection))
        for (const auto& group : unload->per_group_allocations)
            count += group.recipient_exponents.size() + group.change_exponents.size();
    return count;
}

std::uint32_t next_coin_index(const RecoveryResult& state, std::optional<std::uint32_t> counter) {
    std::uint32_t n = saturating_u32(std::uint64_t{state.scanned_up_to} + 256);
    for (const CoinInfo& c : state.coins)
        if (c.derivation_index)
            n = std::max(n, saturating_u32(std::uint64_t{*c.derivation_index} + 1));
    if (counter) n = std::max(n, *counter);
    return n;
}

RecoveryScanOptions recovery_scan_options(std::uint32_t floor) {
    RecoveryScanOptions options{0, 32, 2};
    const std::uint32_t reach = std::min(floor, kMaxRecoveryScanFloor);
    // Every window counts toward the run of empty ones at most once, so this many windows are
    // scanned at least: past `reach` by two more.
    options.max_empty_batches = std::max<std::uint32_t>(2, (reach + 31) / 32 + 2);
    return options;
}

std::uint32_t recovery_scan_floor(const std::optional<RecoveryResult>& persisted,
                                  std::optional<std::uint32_t> counter) {
    // Without a stored state a deeper scan would only meet the keys handed to payees, whose
    // coins the chain lists under them as under any other key of the vault.
    if (!persisted) return 0;
    std::uint32_t floor = std::max(counter.value_or(0), persisted->scanned_up_to);
    for (const CoinInfo& c : persisted->coins)
        if (c.derivation_index)
            floor = std::max(floor, saturating_u32(std::uint64_t{*c.derivation_index} + 1));
    for (const VoucherInfo& v : persisted->vouchers)
        floor = std::max(floor, saturating_u32(std::uint64_t{v.derivation_index} + 1));
    return floor;
}

RecoveryResult merge_recovered(RecoveryResult recovered,
                               const std::optional<RecoveryResult>& persisted,
                               std::uint32_t first_new_voucher) {
    if (!persisted) return recovered;
    // Coins: the stored ones the chain still lists, and those beyond the scan. A coin the chain
    // lists under a key of the vault that the stored state does not hold went to a payee (its
    // key was handed over) or is unknown: it is not ours to spend.
    std::set<AccountId> stored;
    for (const CoinInfo& c : persisted->coins)
        stored.insert(c.owner_account);
    std::erase_if(recovered.coins,
                  [&](const CoinInfo& c) { return !stored.contains(c.owner_account); });
    std::set<AccountId> owners;
    for (const CoinInfo& c : recovered.coins)
        owners.insert(c.owner_account);
    const std::uint32_t seen = recovered.scanned_up_to;
    for (const CoinInfo& c : persisted->coins) {
        // Below the scanned range the chain's answer stands: a coin it no longer lists is spent.
        if (c.derivation_index && *c.derivation_index < seen) continue;
        if (owners.insert(c.owner_account).second) recovered.coins.push_back(c);
    }
    // Vouchers: the chain keeps listing a voucher after it was unloaded (unloads are anonymous);
    // one loaded before this run that the stored state no longer holds was spent.
    std::set<std::uint32_t> kept;
    for (const VoucherInfo& v : persisted->vouchers)
        kept.insert(v.derivation_index);
    std::erase_if(recovered.vouchers, [&](const VoucherInfo& v) {
        return v.derivation_index < first_new_voucher && !kept.contains(v.derivation_index);
    });
    std::set<std::uint32_t> vouchers;
    for (const VoucherInfo& v : recovered.vouchers)
        vouchers.insert(v.derivation_index);
    for (const VoucherInfo& v : persisted->vouchers)
        if (v.derivation_index >= seen && vouchers.insert(v.derivation_index).second)
            recovered.vouchers.push_back(v);
    recovered.scanned_up_to = std::max(recovered.scanned_up_to, persisted->scanned_up_to);
    return recovered;
}

RecoveryResult state_after_payment(const RecoveryResult& working,
                                   const CoinSelectionResult& selection,
                                   const TransferExecution& execution, std::size_t groups_done) {
    RecoveryResult out;
    out.scanned_up_to = working.scanned_up_to;
    const std::set<std::uint32_t> consumed(execution.consumed.begin(), execution.consumed.end());
    for (const CoinInfo& c : working.coins)
        if (!c.derivation_index || !consumed.contains(*c.derivation_index)) out.coins.push_back(c);
    out.coins.insert(out.coins.end(), execution.change.begin(), execution.change.end());

    std::set<std::uint32_t> spent;
    if (const auto* unload = std::get_if<UnloadIntoCoins>(&selection)) {
        const auto& groups = unload->per_group_allocations;
        for (std::size_t g = 0; g < std::min(groups_done, groups.size()); ++g)
            for (std::size_t pos : groups[g].voucher_indices)
                if (pos < working.vouchers.size())
                    spent.insert(working.vouchers[pos].derivation_index);
    }
    for (const VoucherInfo& v : working.vouchers)
        if (!spent.contains(v.derivation_index)) out.vouchers.push_back(v);
    return out;
}

PaymentPlan plan_payment(const RecoveryResult& working, const CoinSelectionResult& selection,
                         std::uint32_t first_index) {
    PaymentPlan plan;
    plan.handover.kind = JournalEntry::Kind::Handover;
    for (std::size_t pos : selected_coins(selection)) {
        // The overflow coin of a split is spent on the chain, not handed over.
        const auto* split = std::get_if<Split>(&selection);
        if (split && pos == split->overflow_coin_index) continue;
        if (pos < working.coins.size() && working.coins[pos].derivation_index)
            plan.handover.new_coins.push_back(
                {*working.coins[pos].derivation_index, working.coins[pos].exponent});
    }
    std::uint64_t next = first_index;
    // The outputs in the order the execution allocates them; none past the index space (the
    // execution fails there before it submits).
    auto allocate = [&](JournalEntry& entry, const std::vector<std::int8_t>& exponents,
                        bool payee) {
        for (std::int8_t e : exponents) {
            if (next > kMaxU32) return;
            const JournalOutput out{static_cast<std::uint32_t>(next++), e};
            entry.new_coins.push_back(out);
            if (payee) plan.handover.new_coins.push_back(out);
        }
    };
    if (const auto* split = std::get_if<Split>(&selection)) {
        JournalEntry entry;
        entry.kind = JournalEntry::Kind::Split;
        if (split->overflow_coin_index < working.coins.size() &&
            working.coins[split->overflow_coin_index].derivation_index)
            entry.spent_coins.push_back(
                *working.coins[split->overflow_coin_index].derivation_index);
        allocate(entry, split->target_exponents, true);
        allocate(entry, split->change_exponents, false);
        plan.transactions.push_back(std::move(entry));
    } else if (const auto* unload = std::get_if<UnloadIntoCoins>(&selection)) {
        for (const RecyclerGroupAllocation& group : unload->per_group_allocations) {
            JournalEntry entry;
            entry.kind = JournalEntry::Kind::Unload;
            for (std::size_t pos : group.voucher_indices)
                if (pos < working.vouchers.size())
                    entry.spent_vouchers.push_back(working.vouchers[pos].derivation_index);
            allocate(entry, group.recipient_exponents, true);
            allocate(entry, group.change_exponents, false);
            plan.transactions.push_back(std::move(entry));
        }
    }
    return plan;
}

std::vector<std::size_t> selected_coins(const CoinSelectionResult& selection) {
    if (const auto* exact = std::get_if<ExactMatch>(&selection)) return exact->coin_indices;
    if (const auto* split = std::get_if<Split>(&selection)) {
        auto out = split->whole_coin_indices;
        out.push_back(split->overflow_coin_index);
        return out;
    }
    return std::get<UnloadIntoCoins>(selection).coin_indices;
}

std::string debug_hash(const std::optional<H256>& hash) {
    return hash ? "Some(\"" + velmora_text::hex(*hash) + "\")" : "None";
}

std::string index_list(const std::vector<MemoEntry>& memo) {
    std::string out;
    for (const MemoEntry& m : memo) {
        if (!out.empty()) out += ",";
        out += std::to_string(m.derivation_index);
    }
    return out;
}

}  // namespace quillon
