/*
 * Turns recycler vouchers into coins by building, validating and submitting one unload extrinsic
 * per recycler group. Each extrinsic is paid for with a free unload token and ring VRF proofs.
 * execute_unload_into_coins first hands over whole coins. Then, for each group, it derives voucher
 * aliases in the recycler context, reads ring members and revisions from the chain, allocates
 * outputs and picks a free token slot with resolve_free_unload_token. It tries ring revisions from
 * recycler_revision_candidates, rebuilding proofs and signature for each. It stops when the node
 * accepts one or reports an error other than the revision error. Labels and contexts come from
 * environment settings read through label_setting.
 */
#include <algorithm>
#include <cstdlib>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_coinage/payments.hpp"
#include "velmora_coinage/tx_validity.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_substrate/storage_keys.hpp"
#include "velmora_vrf_native/native_vrf_provider.hpp"

namespace velmora_coinage {

namespace {

// Uses the environment value if set, otherwise the fallback, byte for byte, and requires exactly N
// bytes. For N = 32, a 31-byte value fails with its length in the message.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, CoinageError> label_setting(const char* name,
                                                                       std::string_view fallback) {
    const char* raw = std::getenv(name);
    const std::string_view value = raw ? std::string_view(raw) : fallback;
    if (value.size() != N)
        return std::unexpected(CoinageError::message(std::string(name) + " must be " +
                                                     std::to_string(N) + " bytes, got " +
                                                     std::to_string(value.size())));
    std::array<std::uint8_t, N> out{};
    std::copy(value.begin(), value.end(), out.begin());
    return out;
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, CoinageError> recycler_context() {
    return label_setting<32>("COINAGE_RECYCLER_CONTEXT", kDefaultRecyclerContext);
}

std::expected<std::array<std::uint8_t, 24>, CoinageError> unload_token_label() {
    return label_setting<24>("COINAGE_UNLOAD_TOKEN_LABEL", kDefaultUnloadTokenLabel);
}

// Returns the current period and, if it differs, the period an hour earlier, oldest first. With
// length 3600 and now 7300 that gives {1, 2}. With length 86400 and now 90000 both are 1, giving
// {1}. A zero length gives no periods, so no token can be found.
std::vector<std::uint32_t> valid_periods(std::uint64_t now, std::uint64_t length) {
    if (length == 0) return {};
    const auto current = static_cast<std::uint32_t>(now / length);
    // Clamped at zero so that times under an hour do not wrap around.
    const auto earlier = static_cast<std::uint32_t>((now < 3600 ? 0 : now - 3600) / length);
    if (earlier == current) return {current};
    return {earlier, current};
}

// The context is the 24-byte label followed by period and slot, each as four little-endian bytes.
// Period 1, for example, puts 01 00 00 00 at bytes 24 to 27.
std::expected<std::array<std::uint8_t, 32>, CoinageError> free_unload_token_context(
    std::uint32_t period, std::uint32_t slot) {
    auto label = unload_token_label();
    if (!label) return std::unexpected(label.error());
    std::array<std::uint8_t, 32> out{};
    std::copy(label->begin(), label->end(), out.begin());
    for (int i = 0; i < 4; ++i) {
        out[24 + i] = static_cast<std::uint8_t>(period >> (8 * i));
        out[28 + i] = static_cast<std::uint8_t>(slot >> (8 * i));
    }
    return out;
}

// Hashes the key, the compact length of context and context itself with unkeyed 32-byte blake2b.
// Each key and context pair therefore yields one fixed alias.
std::array<std::uint8_t, 32> lite_alias(const AccountId& key,
                                        std::span<const std::uint8_t> context) {
    Bytes data(key.begin(), key.end());
    velmora_scale::put_compact(data, context.size());
    data.insert(data.end(), context.begin(), context.end());
    std::array<std::uint8_t, 32> out{};
    velmora_blake2b::blake2b(out, {}, data);
    return out;
}

// Builds the storage key of the double-map entry for period (a little-endian u32) and alias, each
// hashed with Twox64Concat.
Bytes consumed_free_unload_token_key(std::uint32_t period,
                                     const std::array<std::uint8_t, 32>& alias) {
    Bytes p;
    velmora_scale::put_u32(p, period);
    using velmora_substrate::StorageKeyHasher;
    return velmora_substrate::build_storage_key(
        "Coinage", "ConsumedFreeUnloadTokens",
        {{StorageKeyHasher::Twox64Concat, p},
         {StorageKeyHasher::Twox64Concat, Bytes(alias.begin(), alias.end())}});
}

// Puts the viewed and located revisions first, dropping a repeat, then every other value from 0 to
// 64 not already listed. With first 5 and no second, the order is 5, 0, 1, 2, 3, 4, 6, ... 64,
// which is 65 entries.
std::vector<std::uint32_t> recycler_revision_candidates(std::optional<std::uint32_t> first,
                                                        std::optional<std::uint32_t> second) {
    std::vector<std::uint32_t> out;
    if (first) out.push_back(*first);
    if (second && second != first) out.push_back(*second);
    for (std::uint32_t r = 0; r <= 64; ++r)
        if (std::ranges::find(out, r) == out.end()) out.push_back(r);
    return out;
}

// Matches the text validity_error_text produces for InvalidTransaction Custom code 59, anywhere in
// the error's text. Only this error lets the revision loop move on to the next candidate.
bool is_invalid_recycler_revision_error(const GeneralError& error) {
    return error.to_string().find("Invalid(Custom(59))") != std::string::npos;
}

std::expected<FreeUnloadToken, CoinageError> resolve_free_unload_token(
    const CoinageChainClient& chain, const AccountId& account, std::uint64_t now) {
    // Periods are tried oldest first and slots in rising order. The first pair with no stored
    // consumption entry is returned, and any query failure stops the search.
    for (std::uint32_t period : valid_periods(now, kUnloadPeriodSeconds)) {
        for (std::uint32_t slot = 0; slot < kUnloadSlots; ++slot) {
            auto context = free_unload_token_context(period, slot);
            if (!context) return std::unexpected(context.error());
            const auto alias = lite_alias(account, *context);
            auto stored =
                chain.rpc().state_get_storage(consumed_free_unload_token_key(period, alias));
            if (!stored)
                return std::unexpected(CoinageError::message("query ConsumedFreeUnloadTokens: " +
                                                             stored.error().message()));
            if (!*stored) return FreeUnloadToken{period, slot};
        }
    }
    return std::unexpected(CoinageError::message("no free unload token slot available"));
}

std::expected<TransferExecution, CoinageError> execute_unload_into_coins(
    std::string_view url, std::span<const std::size_t> coin_indices,
    std::span<const RecyclerGroupAllocation> groups, std::span<const CoinInfo> coins,
    std::span<const VoucherInfo> vouchers, const AccountId& payee, NextIndexSource& next,
    const CoinageVault& vault, const OnFinalized& on_finalized) {
    auto account = vault.public_account_id();
    if (!account) return std::unexpected(account.error());
    auto context = recycler_context();
    if (!context) return std::unexpected(context.error());
    auto client = lift(RawTxClient::connect(url));
    if (!client) return std::unexpected(client.error());
    auto chain = lift(CoinageChainClient::connect(url));
    if (!chain) return std::unexpected(chain.error());
    const velmora_vrf_native::NativeVrfProvider vrf;

    TransferExecution out;
    // Whole coins are handed over before any group is built, so a failure here ends the run with
    // nothing submitted.
    if (auto ok = hand_over_whole_coins(coin_indices, coins, payee, out); !ok)
        return std::unexpected(ok.error());

    for (const RecyclerGroupAllocation& group : groups) {
        const auto exponent = group.recycler_key.exponent;
        // Exponents that exponent_in_use rejects are refused before the narrowing cast below.
        if (!exponent_in_use(exponent))
            return std::unexpected(CoinageError::message(
                "coin exponent " + std::to_string(exponent) + " is outside 0..14"));
        const auto coin_value = static_cast<std::uint8_t>(exponent);
        const std::uint32_t ring = group.recycler_key.index;
        std::vector<AccountId> aliases;
        std::vector<velmora_secret::SecretArray<32>> entropies;
        // Each voucher's entropy gives an alias in the recycler context. Aliases and entropies
        // keep voucher order, which both the call arguments and the proofs follow.
        for (std::size_t pos : group.voucher_indices) {
            if (pos >= vouchers.size())
                return std::unexpected(CoinageError::message(
                    "voucher index " + std::to_string(pos) + " out of range"));
            auto entropy = vault.voucher_entropy(vouchers[pos].derivation_index);
            if (!entropy) return std::unexpected(entropy.error());
            auto alias = vrf.alias_in_context(entropy->span(), *context);
            if (!alias)
                return std::unexpected(
                    CoinageError::message("alias_in_context failed: " + alias.error().message()));
            aliases.push_back(*alias);
            entropies.push_back(std::move(*entropy));
        }
        auto members = lift(chain->query_recycler_members_view(coin_value, ring));
        if (!members) return std::unexpected(members.error());
        // The first voucher's member key locates the ring. Its recorded revision, when present,
        // becomes the second revision candidate.
        if (group.voucher_indices.empty())
            return std::unexpected(CoinageError::message("recycler group has no voucher indices"));
        auto first_member =
            vault.voucher_member_key(vouchers[group.voucher_indices[0]].derivation_index);
        if (!first_member) return std::unexpected(first_member.error());
        auto location = lift(chain->query_recycler_location(*first_member));
        if (!location) return std::unexpected(location.error());
        const std::optional<std::uint32_t> location_revision =
            *location ? (*location)->revision : std::nullopt;
        auto viewed_revision = lift(chain->query_recycler_ring_revision_view(coin_value, ring));
        if (!viewed_revision) return std::unexpected(viewed_revision.error());

        std::vector<SplitDestinationGroup> destinations;
        if (auto ok = allocate_recipient_outputs(group.recipient_exponents, *account, payee, vault,
                                                 next, destinations, out.memo_entries);
            !ok)
            return std::unexpected(ok.error());
        if (auto ok = allocate_change_outputs(group.change_exponents, 1, vault, next, destinations,
                                              out.change);
            !ok)
            return std::unexpected(ok.error());
        // The stable sort by exponent keeps recipient outputs ahead of change outputs that share
        // an exponent.
        std::ranges::stable_sort(destinations, {}, &SplitDestinationGroup::exponent);

        auto now = lift(current_unix_seconds());
        if (!now) return std::unexpected(now.error());
        // One token slot is chosen per group and reused for every revision attempt.
        auto token = resolve_free_unload_token(*chain, *account, *now);
        if (!token) return std::unexpected(token.error());
        const bool restrict = lite_people_restrict_origins_enabled();

        std::optional<Bytes> accepted;
        std::optional<GeneralError> stale;
        for (std::uint32_t revision :
             recycler_revision_candidates(*viewed_revision, location_revision)) {
            // The call arguments, the prepared call and the implication all depend on the
            // revision, so proofs and signature are rebuilt for each candidate.
            const Bytes args = encode_unload_recycler_into_coins_args(aliases, coin_value, ring,
                                                                      revision, destinations);
            auto prepared =
                lift(client->prepare_call_raw("Coinage", "unload_recycler_into_coins", args));
            if (!prepared) return std::unexpected(prepared.error());
            // The implication must be 32 bytes because it is both the VRF proof input and the
            // content that gets signed.
            const Bytes implication = compute_inherited_implication(
                prepared->call, 0, 0, prepared->spec_version, prepared->transaction_version,
                client->genesis_hash(), restrict);
            if (implication.size() != 32)
                return std::unexpected(
                    CoinageError::message("legacy inherited implication hash must be 32 bytes"));
            // Proof bytes are a compact count followed by each proof in voucher order. This is the
            // layout that orvaline_as_coinage_value splits back into kAliasProofSize-byte pieces.
            Bytes proofs = velmora_scale::encode_compact(entropies.size());
            for (const auto& entropy : entropies) {
                auto proof = vrf.create_proof(entropy.span(), *members, *context, implication);
                if (!proof)
                    return std::unexpected(CoinageError::message(
                        "ring VRF proof creation failed: " + proof.error().message()));
                proofs.insert(proofs.end(), proof->begin(), proof->end());
            }
            // Starts as a locked error, which is what remains if the sign mode matches none of the
            // cases.
            std::expected<velmora_sr25519::Signature, CoinageError> signature =
                std::unexpected(CoinageError::locked());
            switch (lite_people_proof_sign_mode()) {
                case ProofSignMode::Substrate:
                    signature = vault.sign_public_payload(implication);
                    break;
                case ProofSignMode::Raw:
                    signature = vault.sign_public_raw_bytes(implication);
                    break;
                case ProofSignMode::Empty:
                    signature = vault.sign_public_trusted_content(implication, {});
                    break;
                case ProofSignMode::AccountContext:
                    signature = vault.sign_public_trusted_content(implication, *account);
                    break;
            }
            if (!signature) return std::unexpected(signature.error());
            AsUnloadToken as_token;
            as_token.proof.signature = *signature;
            as_token.proof.account = *account;
            as_token.period = token->period;
            as_token.counter = token->slot;
            as_token.alias_proofs = std::move(proofs);
            const TxInputs in = immortal_inputs(*client, 0, prepared->spec_version,
                                                prepared->transaction_version, std::move(as_token));
            auto extrinsic =
                lift(build_v5_general_extrinsic_for_profile(*client, prepared->call, in));
            if (!extrinsic) return std::unexpected(extrinsic.error());
            // The node's validation decides the outcome. The first accepted extrinsic is kept. An
            // invalid-revision error is remembered and the next candidate is tried, while any
            // other error ends the run.
            auto valid = client->validate_raw_extrinsic(*extrinsic);
            if (valid) {
                accepted = std::move(*extrinsic);
                break;
            }
            if (!is_invalid_recycler_revision_error(valid.error()))
                return std::unexpected(CoinageError::from(valid.error()));
            stale = valid.error();
        }
        // When every candidate failed on the revision error, the last such error is reported.
        if (!accepted) {
            if (stale) return std::unexpected(CoinageError::from(*stale));
            return std::unexpected(CoinageError::message("no valid recycler revision found"));
        }
        // Each group's extrinsic is submitted before the next group is built. on_finalized
        // receives the running result after each group, so earlier groups are reported even if a
        // later one fails.
        auto block = lift(client->submit_and_watch_raw_checked(*accepted));
        if (!block) return std::unexpected(block.error());
        out.hashes.push_back(*block);
        if (on_finalized) on_finalized(out);
    }
    return out;
}

}  // namespace velmora_coinage
