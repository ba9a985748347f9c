// Denominations and coin selection over tables of wallets.
#include <gtest/gtest.h>

#include "velmora_coinage/selection.hpp"

namespace {

using namespace velmora_coinage;
using E = std::vector<std::int8_t>;

TEST(Denominations, DecomposeAndRefuse) {
    // Exponents come back in ascending order of the set bits, so 5 = 2^0 + 2^2 gives {0, 2}.
    EXPECT_EQ(*decompose_cents(5), (E{0, 2}));
    EXPECT_EQ(*decompose_cents(16384), (E{14}));
    // 32767 = 2^15 - 1 sets all fifteen bits 0..14, the largest sum a single decomposition covers;
    // 32768 needs bit 15 and is refused.
    EXPECT_EQ(decompose_cents(32767)->size(), 15u);
    EXPECT_EQ(decompose_cents(0).error().message(), "amount must be greater than zero");
    EXPECT_EQ(decompose_cents(32768).error().message(),
              "amount 32768 exceeds max representable coin value");
    // The multi form takes 2^14 first: 16385 = 16384 + 1 gives {14, 0}, and 32768 is two coins of
    // 2^14. Below the single bound it matches the plain form, since 150 = 2 + 4 + 16 + 128 gives
    // {1, 2, 4, 7}.
    EXPECT_EQ(*decompose_cents_multi(16385), (E{14, 0}));
    EXPECT_EQ(*decompose_cents_multi(32768), (E{14, 14}));
    EXPECT_EQ(*decompose_cents_multi(150), (E{1, 2, 4, 7}));
    EXPECT_EQ(decompose_cents_multi(0).error().message(), "amount must be greater than zero");
    // Counted before anything is allocated: 2^64 - 1 cents would be 2^50 coins.
    auto absurd = decompose_cents_multi(UINT64_MAX);
    ASSERT_FALSE(absurd);
    // Only the prefix of the message is pinned, not the count that follows it.
    EXPECT_TRUE(absurd.error().message().starts_with("amount 18446744073709551615 needs "));
}

// Builds a coin whose cents follow from its exponent. With indexed false, derivation_index is left
// unset, and the table expects select_coins to treat such a wallet as empty.
CoinInfo coin(int exponent, std::uint16_t age = 0, bool indexed = true) {
    CoinInfo c;
    if (indexed) c.derivation_index = 1;
    c.exponent = static_cast<std::int8_t>(exponent);
    c.cents = cents_of(exponent);
    c.age = age;
    return c;
}

// Builds a voucher that is Ready and has no ring unless told otherwise.
VoucherInfo voucher(int exponent, std::optional<std::uint32_t> ring = std::nullopt,
                    VoucherReadiness r = Ready{}) {
    VoucherInfo v;
    v.exponent = static_cast<std::int8_t>(exponent);
    v.ring_index = ring;
    v.readiness = r;
    return v;
}

TEST(CoinSelection, Table) {
    struct Case {
        const char* name;
        std::vector<CoinInfo> coins;
        std::vector<VoucherInfo> vouchers;
        std::uint64_t target;
        // Either the exact selection expected or the kind of error expected.
        std::variant<CoinSelectionResult, CoinageError::Kind> want;
    };
    using K = CoinageError::Kind;
    // Worked case: in the exact-match row, 36 = 32 + 4, so indices 1 and 2 (2^5 and 2^2) are
    // picked and the 2^6 coin at index 0 is passed over.
    const std::vector<Case> cases = {
        {"zero target on an empty wallet", {}, {}, 0, K::ZeroAmount},
        {"coins without index are ignored", {coin(3, 0, false)}, {}, 8, K::EmptyWallet},
        {"exact passes over the larger coin",
         {coin(6), coin(5), coin(2)},
         {},
         36,
         ExactMatch{{1, 2}}},
        {"exact prefers the older of equals", {coin(3, 1), coin(3, 5)}, {}, 8, ExactMatch{{1}}},
        {"split the last of the sorted walk", {coin(3), coin(2)}, {}, 10, Split{{0}, 1, {1}, {1}}},
        {"split the smallest coin above the target",
         {coin(4), coin(6)},
         {},
         9,
         Split{{}, 0, {0, 3}, {0, 1, 2}}},
        {"unload after coins below the target",
         {coin(2), coin(3)},
         {voucher(3), voucher(1)},
         20,
         UnloadIntoCoins{{1, 0}, {{{3, 0}, {0}, {3}, {}}}}},
        {"unload groups by ring",
         {},
         {voucher(1, 0u), voucher(1, 1u), voucher(2, 0u)},
         7,
         UnloadIntoCoins{
             {}, {{{2, 0}, {2}, {2}, {}}, {{1, 0}, {0}, {1}, {}}, {{1, 1}, {1}, {0}, {0}}}}},
        {"waiting vouchers that would cover",
         {},
         {voucher(4, 0u, Waiting{})},
         10,
         K::NoReadyVouchers},
        {"above coins and vouchers",
         {coin(1)},
         {voucher(2, 0u, Waiting{})},
         100,
         K::InsufficientFunds},
        {"ready vouchers short of the target",
         {},
         {voucher(1), voucher(0)},
         4,
         K::InsufficientFunds},
        {"degraded counts as ready",
         {},
         {voucher(2, 3u, Degraded{4})},
         3,
         UnloadIntoCoins{{}, {{{2, 3}, {0}, {0, 1}, {0}}}}},
    };
    for (const auto& c : cases) {
        auto got = select_coins(c.coins, c.vouchers, c.target);
        if (const auto* want = std::get_if<CoinSelectionResult>(&c.want)) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            // Results are compared through their debug() strings, so a mismatch shows both
            // selections in readable form.
            EXPECT_EQ(debug(*got), debug(*want)) << c.name;
        } else {
            // The streamed debug(*got) is evaluated only when the assertion fails, which is
            // exactly when got holds a value.
            ASSERT_FALSE(got) << c.name << ": " << debug(*got);
            EXPECT_EQ(got.error().kind(), std::get<CoinageError::Kind>(c.want)) << c.name;
        }
    }
}

TEST(CoinSelection, UnrepresentableSplitFallsBackToVouchers) {
    // A coin of 2^14 paying 1 cent leaves 16383 change (fine); a caller's coin whose cents field
    // is beyond 32767 cannot be split and the selection goes to the vouchers.
    CoinInfo big = coin(14);
    // Only cents is raised; the exponent stays 14, so the coin's cents and exponent no longer
    // agree.
    big.cents = 1u << 20;
    auto got = select_coins(std::vector{big}, std::vector{voucher(0)}, 1);
    ASSERT_TRUE(got);
    // The test checks only which kind of result is chosen, not the vouchers that are picked.
    EXPECT_TRUE(std::holds_alternative<UnloadIntoCoins>(*got)) << debug(*got);
}

}  // namespace
