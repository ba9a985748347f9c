// The pure parts of the payment operations: call arguments, amounts, the implication, the
// environment switches, token periods and revision candidates, view-function answers.
#include <gtest/gtest.h>

#include "velmora_coinage/payments.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_coinage;
using velmora_test::hex;

TEST(CallArgs, AmountsAndEncodings) {
    // scale_units(amount, decimals) multiplies by 10^decimals: 1 with 10 decimals gives 10^10.
    EXPECT_EQ(*scale_units(1, 10), uint128{10000000000ull});
    EXPECT_EQ(*scale_units(5, 18), uint128{5} * 1000000000000000000ull);
    // 10^38 still fits in 128 bits, but 4·10^38 does not.
    EXPECT_TRUE(scale_units(1, 38));
    EXPECT_EQ(scale_units(4, 38).error().message(), "scaled amount overflow");
    // The factor 10^39 is checked first, so even an amount of 0 fails at 39 decimals.
    EXPECT_EQ(scale_units(1, 39).error().message(), "decimal factor overflow");
    EXPECT_EQ(scale_units(0, 39).error().message(), "decimal factor overflow");

    AccountId dest{};
    dest.fill(0xaa);
    const Bytes balances = encode_balances_transfer_args(dest, 10000000000ull);
    // 00 selects the account-id address form; 07 starts compact big-integer mode with 5 bytes, 00
    // e4 0b 54 02 little-endian, which is 10000000000.
    EXPECT_EQ(hex(balances), "00" + std::string(64, 'a') + "0700e40b5402");
    const Bytes assets = encode_assets_transfer_args(50000413, dest, 1);
    // The trailing 04 is the amount 1 in compact form.
    EXPECT_EQ(hex(assets), "010300a10f04320576c8eb0b00" + std::string(64, 'a') + "04");

    AccountId member{};
    member.fill(0x11);
    EXPECT_EQ(encode_load_recycler_with_external_asset_args(3, member, Bytes(95)).error().message(),
              "proof_of_ownership must be exactly 96 bytes");
    // The proof must be exactly 96 bytes; 95 and 97 are both refused.
    EXPECT_FALSE(encode_load_recycler_with_external_asset_args(3, member, Bytes(97)));
    const Bytes load = *encode_load_recycler_with_external_asset_args(3, member, Bytes(96, 7));
    // 130 bytes: two leading bytes, the 32-byte member and the 96-byte proof.
    ASSERT_EQ(load.size(), 130u);
    EXPECT_EQ(load[0], 0x00);
    EXPECT_EQ(load[1], 3);

    // An empty split list encodes as compact count 0.
    EXPECT_EQ(hex(encode_split_args({})), "00");
    // Count 1, value 3, compact count 2 (08), then the two 32-byte keys.
    EXPECT_EQ(hex(encode_split_args({{3, {dest, member}}})),
              "040308" + std::string(64, 'a') + std::string(64, '1'));
    // One member, the byte 02, u32 1 and u32 5 little-endian, then one entry with value 0 holding
    // one key.
    EXPECT_EQ(hex(encode_unload_recycler_into_coins_args({member}, 2, 1, 5, {{0, {dest}}})),
              "04" + std::string(64, '1') + "02" + "01000000" + "05000000" + "040004" +
                  std::string(64, 'a'));
}

TEST(CallArgs, ImplicationCoversEveryInput) {
    const Bytes call{50, 2, 0};
    H256 genesis{};
    genesis.fill(9);
    // The result is a 32-byte digest; each case below changes one input or the flag and must
    // change it.
    const Bytes base = compute_inherited_implication(call, 0, 0, 1000, 1, genesis, false);
    ASSERT_EQ(base.size(), 32u);
    EXPECT_NE(base, compute_inherited_implication(call, 0, 0, 1000, 1, genesis, true));
    EXPECT_NE(base, compute_inherited_implication(call, 1, 0, 1000, 1, genesis, false));
    EXPECT_NE(base, compute_inherited_implication(call, 0, 1, 1000, 1, genesis, false));
    EXPECT_NE(base, compute_inherited_implication(call, 0, 0, 1001, 1, genesis, false));
    EXPECT_NE(base, compute_inherited_implication(call, 0, 0, 1000, 2, genesis, false));
}

TEST(CallArgs, EnvironmentSwitches) {
    struct Mode {
        std::optional<std::string> value;
        ProofSignMode want;
    };
    // Unset and "substrate" give Substrate; empty or unknown text gives AccountContext.
    for (const auto& c : std::vector<Mode>{{std::nullopt, ProofSignMode::Substrate},
                                           {"RAW", ProofSignMode::Raw},
                                           {"Empty", ProofSignMode::Empty},
                                           {"substrate", ProofSignMode::Substrate},
                                           {"", ProofSignMode::AccountContext},
                                           {"other", ProofSignMode::AccountContext}}) {
        velmora_test::ScopedEnv env("COINAGE_PROOF_SIGN_MODE", c.value);
        EXPECT_EQ(lite_people_proof_sign_mode(), c.want) << c.value.value_or("(unset)");
    }
    struct Flag {
        std::optional<std::string> value;
        bool want;
    };
    // Only "1" or "true" in any letter case turn the flag on; " true" with a leading space does
    // not, so the value is not trimmed.
    for (const auto& c : std::vector<Flag>{{std::nullopt, false},
                                           {"1", true},
                                           {"TRUE", true},
                                           {"tRuE", true},
                                           {"0", false},
                                           {"yes", false},
                                           {" true", false}}) {
        velmora_test::ScopedEnv env("COINAGE_RESTRICT_ORIGINS", c.value);
        EXPECT_EQ(lite_people_restrict_origins_enabled(), c.want) << c.value.value_or("(unset)");
    }
}

TEST(UnloadParts, PeriodsCandidatesTokensAndErrors) {
    using V = std::vector<std::uint32_t>;
    // 100 seconds into day 5, the previous day 4 is still accepted; an hour in, only day 5 is.
    EXPECT_EQ(valid_periods(5 * 86400 + 100, 86400), (V{4, 5}));
    EXPECT_EQ(valid_periods(5 * 86400 + 3600, 86400), (V{5}));
    // There is no period before 0, so only 0 is listed.
    EXPECT_EQ(valid_periods(100, 86400), (V{0}));
    // A period length of 0 yields no periods at all.
    EXPECT_EQ(valid_periods(100, 0), V{});

    // The given revision comes first, then 0..64 without repeating it: 3, 0, 1, 2, 4, and so on,
    // 65 entries.
    auto same = recycler_revision_candidates(3u, 3u);
    EXPECT_EQ(same.size(), 65u);
    EXPECT_EQ(same[0], 3u);
    EXPECT_EQ(same[1], 0u);
    EXPECT_EQ(same[4], 4u);
    auto none = recycler_revision_candidates(std::nullopt, std::nullopt);
    EXPECT_EQ(none.size(), 65u);
    EXPECT_EQ(none.back(), 64u);
    // 70 lies outside 0..64 and is added, and 5 is moved to the front, giving 66; with 70 and 80
    // both outside, the count is 67.
    auto both = recycler_revision_candidates(70u, 5u);
    EXPECT_EQ(both.size(), 66u);  // 70, 5, then 0..4 and 6..64
    EXPECT_EQ(recycler_revision_candidates(70u, 80u).size(), 67u);
    EXPECT_EQ((V{both[0], both[1], both[2]}), (V{70, 5, 0}));

    EXPECT_TRUE(is_invalid_recycler_revision_error(
        GeneralError("runtime validation failed: Invalid(Custom(59))")));
    EXPECT_FALSE(is_invalid_recycler_revision_error(
        GeneralError("runtime validation failed: Invalid(Custom(5))")));

    // The context is the 24-byte label, then 0x01020304 and 7 as little-endian u32 values, 32
    // bytes in all.
    auto context = free_unload_token_context(0x01020304, 7);
    ASSERT_TRUE(context);
    EXPECT_EQ(hex(*context),
              hex(std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(kDefaultUnloadTokenLabel.data()), 24)) +
                  "0403020107000000");
    {
        // A label from the environment must also be exactly 24 bytes.
        velmora_test::ScopedEnv label("COINAGE_UNLOAD_TOKEN_LABEL", "too long for a token label!");
        EXPECT_EQ(free_unload_token_context(0, 0).error().message(),
                  "COINAGE_UNLOAD_TOKEN_LABEL must be 24 bytes, got 27");
    }
    EXPECT_EQ(kDefaultRecyclerContext.size(), 32u);

    // A count of 1 starting at 4294967295 uses only that last index, so it fits.
    EXPECT_TRUE(ensure_derivation_range(4294967295u, 1));
    EXPECT_EQ(ensure_derivation_range(4294967295u, 2).error().message(),
              "derivation index range would overflow");
    // 2^32 loads are refused on the count alone, whatever the start.
    EXPECT_EQ(ensure_derivation_range(0, 1ull << 32).error().message(),
              "too many voucher loads requested");
    // A count of zero is accepted even at the top index.
    EXPECT_TRUE(ensure_derivation_range(4294967295u, 0));
}

TEST(ViewAnswers, ResultsAndHostileLengths) {
    // The first byte is the Result variant: 0 Ok, 1 Err, anything else invalid.
    EXPECT_EQ(decode_view_function_result(Bytes{}).error().message(),
              "runtime view function returned empty result");
    // The Err payload is reported as hex after the variant byte.
    EXPECT_EQ(decode_view_function_result(Bytes{1, 0x0a, 0x0b}).error().message(),
              "runtime view function returned dispatch error: 0x0a0b");
    EXPECT_EQ(decode_view_function_result(Bytes{2}).error().message(),
              "runtime view function returned invalid Result variant 2");
    // Compact 8 is length 2, so {1, 2} is returned and the trailing 9 is ignored.
    EXPECT_EQ(*decode_view_function_result(Bytes{0, 8, 1, 2, 9}), (Bytes{1, 2}));
    // The length says 2 bytes but only 1 follows, so SCALE decoding fails.
    EXPECT_TRUE(decode_view_function_result(Bytes{0, 8, 1})
                    .error()
                    .message()
                    .starts_with("SCALE decode of runtime view function success: "));
    // A claimed count of a billion keys in a few bytes is refused before anything is kept.
    Bytes claim = velmora_scale::encode_compact(1000000000);
    // A count of 10^9 keys needs 32·10^9 bytes, so 64 bytes are refused by the size check.
    claim.resize(claim.size() + 64);
    EXPECT_EQ(decode_account_list(claim).error(), "list of 1000000000 keys in 64 bytes");
    EXPECT_TRUE(decode_account_list(Bytes{0})->empty());
    // One key is claimed but only a single byte follows.
    EXPECT_EQ(decode_account_list(Bytes{4, 1}).error(), "list of 1 keys in 1 bytes");
}

}  // namespace
