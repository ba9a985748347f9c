/*
 * Submits signed extrinsics that move testnet funds and that load Coinage recyclers from public
 * funds. fund_testnet_account sends an optional native Balances transfer and then an optional
 * Assets transfer from a faucet key, scaling each amount by its decimals first.
 * load_recycler_with_external_asset derives a voucher member key and proof from the vault and
 * submits the load call signed by the vault's public account. onboard_public_funds splits a cent
 * amount into exponents and runs that load once per exponent at consecutive derivation indexes.
 */
#include <algorithm>

#include "velmora_coinage/payments.hpp"

namespace velmora_coinage {

namespace {

// The dispatch refusal of the Assets transfer that means the faucet holds too little of the
// asset: a module error of pallet 14 (Assets), error 0 (BalanceLow).
constexpr std::uint8_t kAssetsPallet = 14;
constexpr std::uint8_t kAssetsBalanceLow = 0;

}  // namespace

std::expected<TestnetFundingResult, CoinageError> fund_testnet_account(
    std::string_view url, std::string_view faucet_suri, const AccountId& destination,
    uint128 native_amount, std::uint8_t native_decimals, std::optional<uint128> asset_id,
    uint128 asset_amount, std::uint8_t asset_decimals) {
    // One connection serves both transfers, and a failed connection stops before any key is
    // parsed.
    auto client = lift(RawTxClient::connect(url));
    if (!client) return std::unexpected(client.error());
    auto faucet = velmora_sr25519::keypair_from_suri(faucet_suri);
    // The parser's texts name the fault, never the URI's words.
    if (!faucet)
        return std::unexpected(CoinageError::message("faucet secret URI: " + faucet.error()));
    // The faucet's transfers skip the validation call: a refusal shows at dispatch, where the
    // BalanceLow cause below is read.
    const SignedSubmit unchecked{.as_coinage = std::nullopt, .precheck = Precheck::None};
    TestnetFundingResult out;

    // A zero amount skips its transfer entirely, so two zero amounts yield an empty result without
    // submitting anything.
    if (native_amount != 0) {
        auto versions = lift(client->ensure_metadata());
        if (!versions) return std::unexpected(versions.error());
        auto pallet = client->metadata().pallet_by_name("Balances");
        if (!pallet)
            return std::unexpected(CoinageError::message("Balances pallet missing from metadata"));
        std::optional<std::string> chosen;
        // Picks the first of these calls that the runtime's Balances pallet offers, in this order
        // of preference; all three are given the same argument encoding here.
        for (const char* name : {"transfer_allow_death", "transfer", "transfer_keep_alive"}) {
            if (std::ranges::any_of(pallet->calls, [&](const auto& c) { return c.name == name; })) {
                chosen = name;
                break;
            }
        }
        if (!chosen)
            return std::unexpected(
                CoinageError::message("no supported Balances transfer call found"));
        auto amount = lift(scale_units(native_amount, native_decimals));
        if (!amount) return std::unexpected(amount.error());
        auto prepared = lift(client->prepare_call_raw(
            "Balances", *chosen, encode_balances_transfer_args(destination, *amount)));
        if (!prepared) return std::unexpected(prepared.error());
        auto block = lift(client->sign_and_submit(*prepared, *faucet, unchecked));
        if (!block) return std::unexpected(block.error());
        out.native = *block;
    }

    if (asset_amount != 0) {
        // Checked only when an asset amount is requested, so a missing asset_id is harmless when
        // asset_amount is zero. If this branch fails after a native transfer went through, only
        // the error is returned.
        if (!asset_id)
            return std::unexpected(
                CoinageError::message("asset transfer requested without asset_id"));
        auto amount = lift(scale_units(asset_amount, asset_decimals));
        if (!amount) return std::unexpected(amount.error());
        auto prepared = lift(client->prepare_call_raw(
            "Assets", "transfer", encode_assets_transfer_args(*asset_id, destination, *amount)));
        if (!prepared) return std::unexpected(prepared.error());
        // Not lifted, so the transaction error keeps its dispatch cause for the BalanceLow check
        // below. Other failures are converted with CoinageError::from.
        auto block = client->sign_and_submit(*prepared, *faucet, unchecked);
        if (!block) {
            const auto& cause = block.error().dispatch_cause();
            if (cause && cause->is_module_error(kAssetsPallet, kAssetsBalanceLow))
                return std::unexpected(CoinageError::message(
                    "pUSD testnet funding failed: configured faucet account has insufficient asset "
                    "balance (Assets.BalanceLow). Set COINAGE_FAUCET_SURI to a funded test account "
                    "or replenish the configured faucet. Underlying error: " +
                    block.error().to_string()));
            return std::unexpected(CoinageError::from(block.error()));
        }
        out.asset = *block;
    }
    return out;
}

std::expected<H256, CoinageError> load_recycler_with_external_asset(std::string_view url,
                                                                    const CoinageVault& vault,
                                                                    std::uint32_t index,
                                                                    std::int8_t exponent) {
    // The exponent is checked before any vault work or network call. The error prints it as an
    // unsigned byte, so -1 shows as 255.
    if (!exponent_in_use(exponent))
        return std::unexpected(CoinageError::message(
            "invalid voucher exponent " + std::to_string(static_cast<std::uint8_t>(exponent))));
    auto account = vault.public_account_id();
    if (!account) return std::unexpected(account.error());
    auto member = vault.voucher_member_key(index);
    if (!member) return std::unexpected(member.error());
    // The proof comes from voucher_signature over the public account id. The encoder rejects it
    // unless it is 96 bytes, and this still happens before connecting.
    auto proof = vault.voucher_signature(index, *account);
    if (!proof) return std::unexpected(proof.error());
    auto args = lift(encode_load_recycler_with_external_asset_args(exponent, *member, *proof));
    if (!args) return std::unexpected(args.error());

    auto client = lift(RawTxClient::connect(url));
    if (!client) return std::unexpected(client.error());
    auto prepared =
        lift(client->prepare_call_raw("Coinage", "load_recycler_with_external_asset", *args));
    if (!prepared) return std::unexpected(prepared.error());
    // Signed by the vault's public account key ("substrate" context), the account written as
    // signer.
    auto pair = vault.public_keypair();
    if (!pair) return std::unexpected(pair.error());
    return lift(client->sign_and_submit(*prepared, *pair));
}

std::expected<OnboardPublicFundsResult, CoinageError> onboard_public_funds(
    std::string_view url, const CoinageVault& vault, std::uint64_t cents,
    std::uint32_t first_index) {
    auto exponents = decompose_cents_multi(cents);
    if (!exponents) return std::unexpected(exponents.error());
    // Checks that the indexes first_index through first_index + n - 1 all fit in 32 bits before
    // any submission, which makes the cast below lossless.
    if (auto ok = lift(ensure_derivation_range(first_index, exponents->size())); !ok)
        return std::unexpected(ok.error());
    OnboardPublicFundsResult out;
    for (std::size_t k = 0; k < exponents->size(); ++k) {
        const auto index = static_cast<std::uint32_t>(first_index + k);
        const std::int8_t e = (*exponents)[k];
        auto block = load_recycler_with_external_asset(url, vault, index, e);
        // Stops at the first failed load and records its exponent, index and message. Earlier
        // loads stay in loaded and the function still returns success, so callers must inspect
        // error.
        if (!block) {
            out.failed_exponent = e;
            out.failed_derivation_index = index;
            out.error = block.error().message();
            break;
        }
        out.loaded.push_back({*block, VoucherQuery{0, index, e}});
    }
    return out;
}

}  // namespace velmora_coinage
