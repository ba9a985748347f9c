/*
 * Turns a coin selection into a transfer. Whole coins go to the payee as they are, and for a split
 * the overflow coin is spent into fresh coins through a Coinage split transaction. Each new output
 * takes the next index from NextIndexSource, gets its owner account from the vault and is merged
 * into one group per exponent. Recipient outputs add memo entries crediting the payee, and change
 * outputs add CoinInfo records. TransferExecution collects consumed indices, memo entries, change
 * and the hash returned for the split.
 */
#include <algorithm>

#include "velmora_coinage/payments.hpp"

namespace velmora_coinage {

// Appends owner to the group with this exponent, or creates the group at the end when none exists,
// so each exponent appears once and owners keep insertion order.
void push_grouped_split_destination(std::vector<SplitDestinationGroup>& groups,
                                    std::int8_t exponent, const AccountId& owner) {
    auto it = std::ranges::find_if(groups, [&](const auto& g) { return g.exponent == exponent; });
    if (it != groups.end()) {
        it->owners.push_back(owner);
    } else {
        groups.push_back({exponent, {owner}});
    }
}

// For each exponent in order, takes a fresh index, derives its coin account and records a memo
// entry from source to payee for that index. The first error ends the loop; entries pushed before
// it stay in groups and memo, and indices already taken stay drawn.
std::expected<void, CoinageError> allocate_recipient_outputs(
    std::span<const std::int8_t> exponents, const AccountId& source, const AccountId& payee,
    const CoinageVault& vault, NextIndexSource& next, std::vector<SplitDestinationGroup>& groups,
    std::vector<MemoEntry>& memo) {
    for (std::int8_t e : exponents) {
        auto index = next.next();
        if (!index) return std::unexpected(index.error());
        auto owner = vault.coin_account_id(*index);
        if (!owner) return std::unexpected(owner.error());
        push_grouped_split_destination(groups, e, *owner);
        memo.push_back({source, payee, *index});
    }
    return {};
}

// Like allocate_recipient_outputs, but checks each exponent with exponent_in_use before drawing an
// index, so a rejected exponent takes no index; each change coin is recorded with cents_of(e) and
// the given age.
std::expected<void, CoinageError> allocate_change_outputs(
    std::span<const std::int8_t> exponents, std::uint16_t age, const CoinageVault& vault,
    NextIndexSource& next, std::vector<SplitDestinationGroup>& groups,
    std::vector<CoinInfo>& change) {
    for (std::int8_t e : exponents) {
        if (!exponent_in_use(e))
            return std::unexpected(
                CoinageError::message("coin exponent " + std::to_string(e) + " is outside 0..14"));
        auto index = next.next();
        if (!index) return std::unexpected(index.error());
        auto owner = vault.coin_account_id(*index);
        if (!owner) return std::unexpected(owner.error());
        push_grouped_split_destination(groups, e, *owner);
        change.push_back({*index, *owner, e, cents_of(e), age});
    }
    return {};
}

// positions index into coins; each named coin must carry a derivation index, which is added to
// consumed together with a memo entry from the coin's owner to the payee.
std::expected<void, CoinageError> hand_over_whole_coins(std::span<const std::size_t> positions,
                                                        std::span<const CoinInfo> coins,
                                                        const AccountId& payee,
                                                        TransferExecution& out) {
    for (std::size_t pos : positions) {
        if (pos >= coins.size())
            return std::unexpected(
                CoinageError::message("coin index " + std::to_string(pos) + " out of range"));
        const CoinInfo& c = coins[pos];
        if (!c.derivation_index)
            return std::unexpected(CoinageError::message("coin at index " + std::to_string(pos) +
                                                         " has no derivation index"));
        out.consumed.push_back(*c.derivation_index);
        out.memo_entries.push_back({c.owner_account, payee, *c.derivation_index});
    }
    return {};
}

std::expected<TransferExecution, CoinageError> execute_transfer(
    std::string_view url, std::span<const CoinInfo> coins, const CoinSelectionResult& selection,
    const AccountId& payee, NextIndexSource& next, const CoinageVault& vault) {
    // UnloadIntoCoins is refused outright; any other selection that is not ExactMatch is read as
    // Split below.
    if (std::holds_alternative<UnloadIntoCoins>(selection))
        return std::unexpected(CoinageError::message(
            "UnloadIntoCoins via execute_transfer requires a VrfProvider; use "
            "execute_unload_into_coins directly."));
    const auto* exact = std::get_if<ExactMatch>(&selection);
    const auto* split = std::get_if<Split>(&selection);
    const auto& whole = exact ? exact->coin_indices : split->whole_coin_indices;
    TransferExecution out;
    if (auto ok = hand_over_whole_coins(whole, coins, payee, out); !ok)
        return std::unexpected(ok.error());
    // An exact match needs no transaction: the whole coins are the entire transfer.
    if (exact) return out;

    if (split->overflow_coin_index >= coins.size())
        return std::unexpected(CoinageError::message(
            "coin index " + std::to_string(split->overflow_coin_index) + " out of range"));
    const CoinInfo& overflow = coins[split->overflow_coin_index];
    if (!overflow.derivation_index)
        return std::unexpected(CoinageError::message("overflow coin has no derivation index"));
    const std::uint32_t overflow_index = *overflow.derivation_index;
    out.consumed.push_back(overflow_index);
    auto pair = vault.coin_pair(overflow_index);
    if (!pair) return std::unexpected(pair.error());
    // The overflow account comes from the vault keypair for its index, not from its stored
    // owner_account, so the memo source and the signer are the same key.
    const AccountId overflow_account = pair->public_key();

    std::vector<SplitDestinationGroup> groups;
    if (auto ok = allocate_recipient_outputs(split->target_exponents, overflow_account, payee,
                                             vault, next, groups, out.memo_entries);
        !ok)
        return std::unexpected(ok.error());
    // Change coins are one older than the overflow coin, capped at the uint16 maximum: age 7 gives
    // 8, and age 65535 stays 65535.
    const auto age = static_cast<std::uint16_t>(std::min<int>(overflow.age + 1, 65535));
    if (auto ok =
            allocate_change_outputs(split->change_exponents, age, vault, next, groups, out.change);
        !ok)
        return std::unexpected(ok.error());
    // Groups hold distinct exponents, so this orders them by ascending exponent; within a group,
    // recipient owners come before change owners.
    std::ranges::stable_sort(groups, {}, &SplitDestinationGroup::exponent);

    const Bytes args = encode_split_args(groups);
    auto client = lift(RawTxClient::connect(url));
    if (!client) return std::unexpected(client.error());
    auto prepared = lift(client->prepare_call_raw("Coinage", "split", args));
    if (!prepared) return std::unexpected(prepared.error());
    // Signed by the overflow coin's key, which is the account written as signer; the coin pays.
    auto block = lift(client->sign_and_submit(
        *prepared, *pair, {.as_coinage = AsCoin{}, .precheck = Precheck::Validate}));
    if (!block) return std::unexpected(block.error());
    out.split_hash = *block;
    return out;
}

}  // namespace velmora_coinage
