/*
 * Builds the SCALE-encoded argument bytes for the Balances, Assets and Coinage calls this crate
 * submits. It also builds the 32-byte implication hash for the AsCoinage extension and reads two
 * environment-driven switches. Each encoder appends its fields in a fixed order to a fresh buffer,
 * and split and unload share the group encoding. The amount helper scales whole units by a power
 * of ten and refuses any result above the 128-bit range.
 */
#include "velmora_coinage/call_args.hpp"

#include <cstdlib>
#include <string>

#include "velmora_blake2b/blake2b.hpp"
#include "velmora_coinage/tx_v5.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_text/utf8.hpp"

namespace velmora_coinage {

namespace {

namespace scale = velmora_scale;

// Writes a compact count of groups, then for each group the exponent as one byte, then a compact
// owner count and each owner's raw bytes. A negative int8 exponent keeps its two's-complement bit
// pattern, and an empty vector yields a single compact zero.
void put_groups(Bytes& out, const std::vector<SplitDestinationGroup>& groups) {
    scale::put_compact(out, groups.size());
    for (const auto& g : groups) {
        out.push_back(static_cast<std::uint8_t>(g.exponent));
        scale::put_compact(out, g.owners.size());
        for (const auto& o : g.owners)
            scale::put_bytes(out, o);
    }
}

}  // namespace

std::expected<uint128, GeneralError> scale_units(uint128 amount, std::uint8_t decimals) {
    // 10^38 is the largest power of ten below 2^128.
    if (decimals > 38) return std::unexpected(GeneralError("decimal factor overflow"));
    uint128 factor = 1;
    for (std::uint8_t i = 0; i < decimals; ++i)
        factor *= 10;
    // The overflow check uses division so nothing wraps. For example, amount 5 with decimals 2
    // gives factor 100 and a result of 500. A zero amount skips the division and returns 0.
    if (amount != 0 && factor > static_cast<uint128>(-1) / amount)
        return std::unexpected(GeneralError("scaled amount overflow"));
    return amount * factor;
}

Bytes encode_balances_transfer_args(const AccountId& destination, uint128 amount) {
    Bytes out;
    // The reserve covers the leading byte, the 32-byte account and the longest compact u128, which
    // is one prefix byte plus 16 data bytes.
    out.reserve(1 + 32 + 17);
    out.push_back(0x00);
    scale::put_bytes(out, destination);
    scale::put_compact(out, amount);
    return out;
}

Bytes encode_assets_transfer_args(uint128 asset_id, const AccountId& destination, uint128 amount) {
    // XCM v4 location: parents 1, X3(Parachain(1000), PalletInstance(50), GeneralIndex(id)).
    Bytes out;
    out.reserve(64 + 32);
    for (std::uint8_t b : {0x01, 0x03, 0x00})
        out.push_back(b);
    scale::put_compact(out, 1000);
    out.push_back(0x04);
    out.push_back(50);
    out.push_back(0x05);
    scale::put_compact(out, asset_id);
    out.push_back(0x00);
    scale::put_bytes(out, destination);
    scale::put_compact(out, amount);
    return out;
}

std::expected<Bytes, GeneralError> encode_load_recycler_with_external_asset_args(
    std::int8_t exponent, const AccountId& member_key, std::span<const std::uint8_t> proof) {
    if (proof.size() != 96)
        return std::unexpected(GeneralError("proof_of_ownership must be exactly 96 bytes"));
    Bytes out;
    // 1 leading byte + 1 exponent byte + 32-byte member key + 96-byte proof = 130. The length
    // check above is what makes this size exact.
    out.reserve(130);
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(exponent));
    scale::put_bytes(out, member_key);
    scale::put_bytes(out, proof);
    return out;
}

Bytes encode_split_args(const std::vector<SplitDestinationGroup>& groups) {
    Bytes out;
    put_groups(out, groups);
    return out;
}

Bytes encode_unload_recycler_into_coins_args(const std::vector<AccountId>& aliases,
                                             std::uint8_t coin_value, std::uint32_t ring,
                                             std::uint32_t revision,
                                             const std::vector<SplitDestinationGroup>& groups) {
    Bytes out;
    scale::put_compact(out, aliases.size());
    for (const auto& a : aliases)
        scale::put_bytes(out, a);
    out.push_back(coin_value);
    // Ring and revision are written as fixed four-byte integers, not compact, before the groups.
    scale::put_u32(out, ring);
    scale::put_u32(out, revision);
    put_groups(out, groups);
    return out;
}

Bytes compute_inherited_implication(std::span<const std::uint8_t> call, std::uint32_t nonce,
                                    uint128 tip, std::uint32_t spec_version,
                                    std::uint32_t transaction_version, const H256& genesis,
                                    bool restrict_origins) {
    // Extension version, the call, then what the extensions after AsCoinage carry and sign:
    // their tail as the full layout writes it, spec and transaction versions, genesis,
    // checkpoint (the genesis: immortal).
    Bytes data;
    data.reserve(call.size() + 128);
    data.push_back(0x00);
    scale::put_bytes(data, call);
    put_extension_tail(data, restrict_origins, nonce, tip);
    scale::put_bytes(data,
                     encode_additional_signed(spec_version, transaction_version, genesis, genesis));
    Bytes out(32);
    // Unkeyed BLAKE2b sized by out, so the result is always 32 bytes whatever the call length.
    velmora_blake2b::blake2b(out, {}, data);
    return out;
}

ProofSignMode lite_people_proof_sign_mode() {
    const char* raw = std::getenv("COINAGE_PROOF_SIGN_MODE");
    // An unset variable, or one that is not valid UTF-8, falls back to Substrate. Otherwise only
    // ASCII letters are lowered, so "RAW" matches raw, and any value not listed below selects
    // AccountContext.
    if (raw == nullptr || !velmora_text::is_valid_utf8(raw)) return ProofSignMode::Substrate;
    std::string v(raw);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (v == "substrate") return ProofSignMode::Substrate;
    if (v == "empty") return ProofSignMode::Empty;
    if (v == "raw") return ProofSignMode::Raw;
    return ProofSignMode::AccountContext;
}

bool lite_people_restrict_origins_enabled() {
    return orvaline_people_restrict_origins_enabled();
}

}  // namespace velmora_coinage
