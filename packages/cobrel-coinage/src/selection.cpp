/*
 * Chooses which coins and vouchers pay a target amount in cents, and splits amounts into
 * power-of-two exponents. select_coins tries three strategies in turn. First an exact greedy match
 * from coins, then a split of one coin into a payee part and change, and last unloading ready
 * vouchers, grouped by recycler key, on top of coins that stay under the target. Results refer to
 * coins and vouchers by their positions in the input spans. decompose_cents and
 * decompose_cents_multi build the exponent lists used in the split and unload results.
 */
#include "velmora_coinage/selection.hpp"

#include <algorithm>
#include <limits>

namespace velmora_coinage {

namespace {

constexpr std::uint64_t kMaxOne = std::uint64_t{1} << 15;  // 32768
constexpr std::uint64_t kTop = cents_of(kMaxExponent);     // 16384

// A coin or voucher reduced to what selection compares; pos is its position in the caller's span.
struct Pick {
    std::size_t pos;
    std::int8_t exponent;
    std::uint64_t value;
    std::uint16_t age;
};

// Voucher value 2^exponent; exponents outside 0..14 never come from the decoders, but a caller's
// list is guarded all the same (no shift past 63).
std::uint64_t voucher_value(const VoucherInfo& v) {
    return exponent_in_use(v.exponent) ? cents_of(v.exponent) : 0;
}

// Clamps at the uint64 maximum, so sums compared with the target never wrap to a small value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The sort is stable, so coins equal in both exponent and age keep their input order.
void sort_by_exponent_then_age(std::vector<Pick>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Pick& a, const Pick& b) {
        if (a.exponent != b.exponent) return a.exponent > b.exponent;
        return a.age > b.age;
    });
}

}  // namespace

// Returns the set bits of amount, lowest first; for example, 13 gives [0, 2, 3]. Amounts of 2^15
// or more are refused because bits above exponent 14 have no coin.
std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents(std::uint64_t amount) {
    if (amount == 0)
        return std::unexpected(CoinageError::message("amount must be greater than zero"));
    if (amount >= kMaxOne)
        return std::unexpected(CoinageError::message("amount " + std::to_string(amount) +
                                                     " exceeds max representable coin value"));
    std::vector<std::int8_t> out;
    for (int e = 0; e <= kMaxExponent; ++e)
        if (amount & cents_of(e)) out.push_back(static_cast<std::int8_t>(e));
    return out;
}

std::expected<std::vector<std::int8_t>, CoinageError> decompose_cents_multi(std::uint64_t amount) {
    if (amount == 0)
        return std::unexpected(CoinageError::message("amount must be greater than zero"));
    // Covers the bulk with coins of the top exponent, then the remainder through decompose_cents.
    // For example, 40000 gives two 16384 coins plus 7232 as [6, 10, 11, 12], so [14, 14, 6, 10,
    // 11, 12]. The remainder is below 16384, so its decomposition cannot fail.
    const std::uint64_t whole = amount / kTop;
    if (whole > kMaxDecomposedCoins)
        return std::unexpected(CoinageError::message(
            "amount " + std::to_string(amount) + " needs " + std::to_string(whole) +
            " coins of the largest value, more than " + std::to_string(kMaxDecomposedCoins)));
    std::vector<std::int8_t> out(whole, static_cast<std::int8_t>(kMaxExponent));
    if (const std::uint64_t rest = amount % kTop; rest != 0) {
        auto tail = decompose_cents(rest);
        if (!tail) return std::unexpected(tail.error());
        out.insert(out.end(), tail->begin(), tail->end());
    }
    return out;
}

std::expected<CoinSelectionResult, CoinageError> select_coins(std::span<const CoinInfo> coins,
                                                              std::span<const VoucherInfo> vouchers,
                                                              std::uint64_t target) {
    if (target == 0) return std::unexpected(CoinageError::zero_amount());
    std::vector<Pick> selectable;
    // Coins without a derivation index are left out of every strategy and out of the funds total.
    for (std::size_t i = 0; i < coins.size(); ++i)
        if (coins[i].derivation_index)
            selectable.push_back({i, coins[i].exponent, coins[i].cents, coins[i].age});
    std::vector<Pick> ready;
    // Only ready vouchers can be spent, but every voucher counts for the empty-wallet check and
    // the funds total.
    for (std::size_t i = 0; i < vouchers.size(); ++i)
        if (is_ready(vouchers[i].readiness))
            ready.push_back({i, vouchers[i].exponent, voucher_value(vouchers[i]), 0});
    if (selectable.empty() && vouchers.empty())
        return std::unexpected(CoinageError::empty_wallet());

    if (!selectable.empty()) {
        // Exact match: largest first, older first among equals.
        std::vector<Pick> sorted = selectable;
        sort_by_exponent_then_age(sorted);
        std::uint64_t remaining = target;
        std::vector<std::size_t> taken;
        // Example: target 13 with coins 8, 8, 4, 1 takes the first 8, skips the second, then takes
        // 4 and 1, leaving 0.
        for (const Pick& c : sorted) {
            if (remaining == 0) break;
            if (c.value <= remaining) {
                taken.push_back(c.pos);
                remaining -= c.value;
            }
        }
        if (remaining == 0) return ExactMatch{std::move(taken)};

        // Split: one coin above the target with the smallest exponent, else the sorted walk.
        std::optional<Pick> overflow;
        // Among coins worth more than the target, the one with the smallest exponent is split, the
        // first in input order on ties. Without one, the sorted walk adds whole coins until the
        // next coin would reach the target.
        for (const Pick& c : selectable)
            if (c.value > target && (!overflow || c.exponent < overflow->exponent)) overflow = c;
        const std::vector<Pick> walk = overflow ? std::vector<Pick>{*overflow} : sorted;
        std::uint64_t acc = 0;
        std::vector<std::size_t> whole;
        for (const Pick& c : walk) {
            if (saturating_add(acc, c.value) < target) {
                whole.push_back(c.pos);
                acc += c.value;
                continue;
            }
            // The coin that reaches the target is split into payee, what is still owed, and
            // change, the rest. For example, target 10 with a 16 coin gives payee [1, 3] and
            // change [1, 2]; zero change leaves an empty list.
            const std::uint64_t payee = target - acc;
            const std::uint64_t change = c.value - payee;
            auto target_exps = decompose_cents(payee);
            std::expected<std::vector<std::int8_t>, CoinageError> change_exps =
                std::vector<std::int8_t>{};
            if (change > 0) change_exps = decompose_cents(change);
            if (target_exps && change_exps)
                return Split{std::move(whole), c.pos, std::move(*target_exps),
                             std::move(*change_exps)};
            // Leaving the walk without reaching the target also leads on to vouchers.
            break;  // not representable: fall back to vouchers
        }
    }

    if (ready.empty()) {
        // With no ready voucher the result only says why: no_ready_vouchers when coins plus every
        // voucher could cover the target, and insufficient_funds otherwise.
        std::uint64_t total = 0;
        for (const Pick& c : selectable)
            total = saturating_add(total, c.value);
        for (const VoucherInfo& v : vouchers)
            total = saturating_add(total, voucher_value(v));
        if (!vouchers.empty() && target <= total)
            return std::unexpected(CoinageError::no_ready_vouchers());
        return std::unexpected(CoinageError::insufficient_funds());
    }

    // Unload: coins strictly below the target first, vouchers for the rest.
    std::vector<Pick> by_exponent = selectable;
    std::stable_sort(by_exponent.begin(), by_exponent.end(),
                     [](const Pick& a, const Pick& b) { return a.exponent > b.exponent; });
    std::uint64_t acc = 0;
    std::vector<std::size_t> coin_indices;
    // Coins are taken only while the sum stays strictly below the target, skipping any that would
    // reach it, so remaining is always at least 1 and vouchers always pay part.
    for (const Pick& c : by_exponent) {
        if (saturating_add(acc, c.value) < target) {
            coin_indices.push_back(c.pos);
            acc += c.value;
        }
    }
    std::uint64_t remaining = target - acc;

    std::vector<Pick> chosen;
    std::optional<Pick> single;
    // A single voucher covering the rest is preferred, the one with the smallest exponent;
    // otherwise vouchers are added largest first until they cover it.
    for (const Pick& v : ready)
        if (v.value >= remaining && (!single || v.exponent < single->exponent)) single = v;
    if (single) {
        chosen.push_back(*single);
    } else {
        std::vector<Pick> sorted = ready;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Pick& a, const Pick& b) { return a.exponent > b.exponent; });
        std::uint64_t sum = 0;
        for (const Pick& v : sorted) {
            if (sum >= remaining) break;
            chosen.push_back(v);
            sum = saturating_add(sum, v.value);
        }
        if (sum < remaining) return std::unexpected(CoinageError::insufficient_funds());
    }

    std::vector<RecyclerGroupAllocation> groups;
    std::vector<std::uint64_t> totals;
    for (const Pick& v : chosen) {
        // Vouchers are grouped by exponent and ring index, with a missing ring counted as 0;
        // totals[i] holds the value of group i.
        const RecyclerKey key{v.exponent, vouchers[v.pos].ring_index.value_or(0)};
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.recycler_key == key; });
        if (it == groups.end()) {
            groups.push_back({key, {}, {}, {}});
            totals.push_back(0);
            it = groups.end() - 1;
        }
        it->voucher_indices.push_back(v.pos);
        totals[static_cast<std::size_t>(it - groups.begin())] += v.value;
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return groups[a].recycler_key.exponent > groups[b].recycler_key.exponent;
    });
    std::vector<RecyclerGroupAllocation> allocations;
    for (std::size_t i : order) {
        RecyclerGroupAllocation g = std::move(groups[i]);
        const std::uint64_t total = totals[i];
        // Groups are served largest exponent first. Each pays min(total, remaining) to the
        // recipient, and any surplus becomes change. For example, remaining 5 and one 8 voucher
        // give recipient [0, 2] and change [0, 1]. A group reached when nothing is owed gets
        // change only.
        const std::uint64_t recipient = std::min(total, remaining);
        if (recipient > 0) {
            auto e = decompose_cents_multi(recipient);
            if (!e) return std::unexpected(e.error());
            g.recipient_exponents = std::move(*e);
        }
        if (remaining < total) {
            auto e = decompose_cents_multi(total - recipient);
            if (!e) return std::unexpected(e.error());
            g.change_exponents = std::move(*e);
        }
        remaining -= recipient;
        allocations.push_back(std::move(g));
    }
    return UnloadIntoCoins{std::move(coin_indices), std::move(allocations)};
}

}  // namespace velmora_coinage
