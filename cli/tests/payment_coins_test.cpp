// The payment scenario's coin bookkeeping: where new coin key indices start, how far recovery
// scans, what a recovery keeps of the stored state, and the state after a payment.
#include <gtest/gtest.h>

#include <limits>

#include "quillon/payment_coins.hpp"
#include "velmora_test/env.hpp"

namespace {

using namespace velmora_coinage;
using quillon::merge_recovered;
using quillon::next_coin_index;
using quillon::state_after_payment;

// Builds a coin whose owner bytes come from its index (250 when it has none), with the last byte
// set to its exponent, so coins that share an index but not an exponent compare unequal; cents
// follow from the exponent through cents_of.
CoinInfo coin(std::optional<std::uint32_t> index, std::int8_t exponent) {
    CoinInfo c;
    c.derivation_index = index;
    c.owner_account.fill(static_cast<std::uint8_t>(index.value_or(250) % 251));
    c.owner_account[31] = static_cast<std::uint8_t>(exponent);
    c.exponent = exponent;
    c.cents = cents_of(exponent);
    return c;
}

// Builds a voucher whose member key repeats the low byte of its index, with its readiness chosen
// per call so a test can mix Ready and Waiting vouchers.
VoucherInfo voucher(std::uint32_t index, std::int8_t exponent, VoucherReadiness readiness) {
    VoucherInfo v;
    v.derivation_index = index;
    v.member_key.fill(static_cast<std::uint8_t>(index));
    v.exponent = exponent;
    v.readiness = readiness;
    return v;
}

// Each endpoint variable replaces its endpoint when set to UTF-8 text, the empty text included;
// a value that is not UTF-8 counts as unset.
TEST(PaymentCoins, EndpointsFromTheEnvironment) {
    const quillon::CoinageNetworkProfile builtin;
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, builtin.rpc_url},
        {"ws://127.0.0.1:9944", "ws://127.0.0.1:9944"},
        {"", ""},
        {"ws://h\xc3\xa9te", "ws://h\xc3\xa9te"},
        {"ws://\xff", builtin.rpc_url},
    };
    for (const auto& c : cases) {
        // Both variables take the same value, so each case checks the main and the funding
        // endpoint together; the guards last only one pass of the loop.
        const velmora_test::ScopedEnv rpc("COINAGE_RPC_URL", c.value);
        const velmora_test::ScopedEnv funding("FUNDING_RPC_URL", c.value);
        const auto profile = quillon::effective_coinage_profile();
        EXPECT_EQ(profile.rpc_url, c.expected) << c.value.value_or("(unset)");
        EXPECT_EQ(profile.funding_rpc_url, c.expected) << c.value.value_or("(unset)");
    }
}

// The next index is the largest of three values: 256 past scanned_up_to (64 gives 320), the stored
// counter, and one past the highest indexed coin. It is held at the u32 maximum rather than
// wrapping.
TEST(PaymentCoins, NextIndexIsPastEverythingKnown) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    RecoveryResult s;
    s.scanned_up_to = 64;
    EXPECT_EQ(next_coin_index(s, std::nullopt), 320u);
    EXPECT_EQ(next_coin_index(s, 10u), 320u);  // a smaller counter never lowers it
    EXPECT_EQ(next_coin_index(s, 500u), 500u);
    s.coins = {coin(400, 1), coin(std::nullopt, 2)};
    // Coin 400 gives 401, above both 320 and the counter 300; the coin without an index adds
    // nothing.
    EXPECT_EQ(next_coin_index(s, 300u), 401u);
    s.coins = {coin(kMax, 1)};
    EXPECT_EQ(next_coin_index(s, std::nullopt), kMax);
    s.coins.clear();
    s.scanned_up_to = kMax - 3;
    // kMax - 3 + 256 would overflow, and the result is held at kMax.
    EXPECT_EQ(next_coin_index(s, std::nullopt), kMax);
}

TEST(PaymentCoins, RecoveryScansPastTheStoredCounterAndState) {
    // The allowance is the floor divided by the batch size of 32, rounded up, plus 2: 0 gives 2,
    // 64 gives 4, and 358 gives 12 + 2 = 14.
    EXPECT_EQ(quillon::recovery_scan_options(0).max_empty_batches, 2u);
    EXPECT_EQ(quillon::recovery_scan_options(64).max_empty_batches, 4u);
    EXPECT_EQ(quillon::recovery_scan_options(358).max_empty_batches, 14u);
    // A floor near the u32 maximum is first cut to kMaxRecoveryScanFloor, which keeps the
    // allowance bounded.
    const auto capped = quillon::recovery_scan_options(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(capped.max_empty_batches, quillon::kMaxRecoveryScanFloor / 32 + 2);
    EXPECT_EQ(capped.batch_size, 32u);
    EXPECT_EQ(capped.start_index, 0u);

    RecoveryResult stored;
    stored.scanned_up_to = 96;
    stored.coins = {coin(357, 4)};
    stored.vouchers = {voucher(5, 3, Ready{})};
    // Without a stored state the floor is 0 even when a counter exists. With a stored state it is
    // the larger of the counter and one past the highest stored coin, so coin 357 gives 358, which
    // beats the counter 100.
    EXPECT_EQ(quillon::recovery_scan_floor(std::nullopt, std::nullopt), 0u);
    EXPECT_EQ(quillon::recovery_scan_floor(std::nullopt, 358u), 0u);
    EXPECT_EQ(quillon::recovery_scan_floor(stored, 100u), 358u);
    EXPECT_EQ(quillon::recovery_scan_floor(stored, 900u), 900u);
}

TEST(PaymentCoins, MergeKeepsWhatTheScanCouldNotSee) {
    RecoveryResult chain;
    chain.scanned_up_to = 96;
    chain.coins = {coin(3, 2), coin(40, 5)};  // 40: a key handed to a payee
    chain.vouchers = {voucher(0, 3, Ready{}), voucher(2, 4, Ready{}), voucher(7, 5, Ready{})};
    RecoveryResult stored;
    stored.scanned_up_to = 64;
    stored.coins = {coin(5, 1),    // below the scan and gone from the chain: spent
                    coin(3, 2),    // on both sides: once
                    coin(355, 2),  // a change coin beyond the scan: kept
                    coin(std::nullopt, 6)};
    stored.vouchers = {voucher(0, 3, Waiting{}), voucher(1, 4, Ready{}), voucher(200, 5, Ready{})};

    // With no stored state the chain's result comes back unchanged.
    EXPECT_EQ(merge_recovered(chain, std::nullopt, 7), chain);
    // Voucher 2 was loaded before this run (7 onwards are new) and is gone from the stored
    // state: an earlier run unloaded it.
    const RecoveryResult merged = merge_recovered(chain, stored, 7);
    // Chain coins come first, then the stored coins the scan could not rule out. Coin 40 is on the
    // chain below the stored scan of 64 but is not in the stored state, so it is dropped.
    EXPECT_EQ(merged.coins,
              (std::vector<CoinInfo>{coin(3, 2), coin(355, 2), coin(std::nullopt, 6)}));
    // Voucher 0 takes the chain's Ready over the stored Waiting. Voucher 1 is below the scan and
    // off the chain, 7 was loaded in this run, and 200 lies beyond the scan.
    EXPECT_EQ(merged.vouchers,
              (std::vector<VoucherInfo>{voucher(0, 3, Ready{}), voucher(7, 5, Ready{}),
                                        voucher(200, 5, Ready{})}));
    // The merged reach is the larger of the two scans.
    EXPECT_EQ(merged.scanned_up_to, 96u);
    stored.scanned_up_to = 500;
    EXPECT_EQ(merge_recovered(chain, stored, 7).scanned_up_to, 500u);
}

TEST(PaymentCoins, StateAfterPaymentDropsWhatWasSpent) {
    RecoveryResult working;
    working.scanned_up_to = 96;
    working.coins = {coin(1, 0), coin(2, 3), coin(std::nullopt, 4)};
    working.vouchers = {voucher(10, 7, Ready{}), voucher(11, 6, Ready{}),
                        voucher(12, 5, Waiting{})};
    UnloadIntoCoins unload;
    unload.coin_indices = {0};
    unload.per_group_allocations = {{{7, 0}, {0}, {2, 5}, {3}},
                                    {{6, 0}, {1, 9}, {4}, {}}};  // position 9 is outside the list
    const CoinSelectionResult selection = unload;
    // new_coin_count adds the last two lists of each group: {2,5} and {3}, then {4} and {}, so 3 +
    // 1 = 4. The split makes its two payee coins plus one change coin.
    EXPECT_EQ(quillon::new_coin_count(selection), 4u);
    EXPECT_EQ(quillon::new_coin_count(ExactMatch{{0, 1}}), 0u);
    EXPECT_EQ(quillon::new_coin_count(Split{{}, 0, {1, 2}, {3}}), 3u);

    TransferExecution done;
    done.consumed = {1};
    done.change = {coin(356, 3)};
    // The last argument counts the finished groups, so only the first group's voucher 10 leaves.
    // The coin with index 1 is gone, and change coin 356 is appended after the coins that stay.
    const auto after_first = state_after_payment(working, selection, done, 1);
    EXPECT_EQ(after_first.coins,
              (std::vector<CoinInfo>{coin(2, 3), coin(std::nullopt, 4), coin(356, 3)}));
    EXPECT_EQ(after_first.vouchers,
              (std::vector<VoucherInfo>{voucher(11, 6, Ready{}), voucher(12, 5, Waiting{})}));
    EXPECT_EQ(after_first.scanned_up_to, 96u);
    const auto after_all = state_after_payment(working, selection, done, 2);
    // Voucher 12 was never selected, so it stays.
    EXPECT_EQ(after_all.vouchers, (std::vector<VoucherInfo>{voucher(12, 5, Waiting{})}));
    // Other selections spend no vouchers.
    EXPECT_EQ(state_after_payment(working, ExactMatch{{0}}, done, 2).vouchers, working.vouchers);

    // The coins give 2^0 + 2^3 + 2^4 and the Ready vouchers 2^7 + 2^6, 217 in all; the Waiting
    // voucher of exponent 5 adds nothing.
    EXPECT_EQ(quillon::spendable_estimate(working), 1u + 8u + 16u + 128u + 64u);
}

}  // namespace
