#pragma once
// The coinage client's shared value types: records decoded from Coinage pallet storage and view
// functions, the coins and vouchers a wallet owns, and the shape of a coin selection.
//
// Thread: pure functions over their arguments; any thread.
// Secrets: none (records are public chain state).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "velmora_substrate/error.hpp"

namespace velmora_coinage {

using AccountId = std::array<std::uint8_t, 32>;
using velmora_substrate::GeneralError;

// Denominations in use: 2^0 .. 2^14 cents.
inline constexpr int kMaxExponent = 14;
inline constexpr bool exponent_in_use(int e) {
    return e >= 0 && e <= kMaxExponent;
}
// 2^e cents for an exponent in use.
inline constexpr std::uint64_t cents_of(int e) {
    return std::uint64_t{1} << e;
}

// ---- records of the chain -------------------------------------------------------------------

struct CoinRecord {
    std::uint8_t value = 0;  // the coin exponent, 0..14
    std::uint16_t age = 0;
};
struct RingStatus {
    std::uint32_t total = 0;
    std::uint32_t included = 0;
    std::optional<std::uint64_t> immutable_since;
};
struct LegacyRecyclerState {
    std::uint32_t size_included = 0;
    std::uint32_t size_pending = 0;
    std::uint32_t revision = 0;
};
struct RecyclerLocation {
    std::uint8_t coin_value = 0;
    std::optional<std::uint32_t> index;
    std::optional<std::uint32_t> revision;
    friend bool operator==(const RecyclerLocation&, const RecyclerLocation&) = default;
};

// Each reads from the front; bytes after the record are left to the caller.
// Returns: the record and the number of bytes it used.
// Errors: the record and field named over the SCALE reader's text ("Could not decode
// `CoinRecord::age`: …"); a coin exponent outside 0..14 is an error of its field.
std::expected<std::pair<CoinRecord, std::size_t>, std::string> decode_coin_record(
    std::span<const std::uint8_t> bytes);
std::expected<std::pair<RingStatus, std::size_t>, std::string> decode_ring_status(
    std::span<const std::uint8_t> bytes);
std::expected<std::pair<LegacyRecyclerState, std::size_t>, std::string>
decode_legacy_recycler_state(std::span<const std::uint8_t> bytes);
// The 9-byte form (coin value, ring, revision), else a single coin-value byte.
// Returns: the location; index and revision only from the 9-byte form.
// Errors: "SCALE decode of recycler value: coin exponent {} is outside 0..14", "…: not enough
// data: need 1 bytes, have 0" (empty), "SCALE decode of recycler value left {} trailing bytes".
std::expected<RecyclerLocation, GeneralError> decode_recycler_location(
    std::span<const std::uint8_t> bytes);

// ---- funds a wallet owns --------------------------------------------------------------------

struct CoinInfo {
    std::optional<std::uint32_t> derivation_index;
    AccountId owner_account{};
    std::int8_t exponent = 0;
    std::uint64_t cents = 0;
    std::uint16_t age = 0;
    friend bool operator==(const CoinInfo&, const CoinInfo&) = default;
};

struct Waiting {
    friend bool operator==(Waiting, Waiting) = default;
};
struct Ready {
    friend bool operator==(Ready, Ready) = default;
};
struct Degraded {
    std::uint32_t member_count = 0;
    friend bool operator==(Degraded, Degraded) = default;
};
struct Missing {
    friend bool operator==(Missing, Missing) = default;
};
using VoucherReadiness = std::variant<Waiting, Ready, Degraded, Missing>;
// Ready and Degraded can be unloaded.
inline bool is_ready(const VoucherReadiness& r) {
    return std::holds_alternative<Ready>(r) || std::holds_alternative<Degraded>(r);
}
// A ring with fewer included members than this is usable but degraded.
inline constexpr std::uint32_t kReadyRingSize = 10;

struct VoucherInfo {
    std::uint32_t derivation_index = 0;
    AccountId member_key{};
    std::int8_t exponent = 0;
    std::optional<std::int8_t> recycler_value;
    std::optional<std::uint32_t> ring_index;
    std::optional<std::uint32_t> ring_member_count;
    VoucherReadiness readiness = Waiting{};
    friend bool operator==(const VoucherInfo&, const VoucherInfo&) = default;
};

struct RecoveryResult {
    std::vector<CoinInfo> coins;
    std::vector<VoucherInfo> vouchers;
    std::uint32_t scanned_up_to = 0;
    friend bool operator==(const RecoveryResult&, const RecoveryResult&) = default;
};

// ---- coin selection -------------------------------------------------------------------------

struct RecyclerKey {
    std::int8_t exponent = 0;
    std::uint32_t index = 0;
    friend bool operator==(const RecyclerKey&, const RecyclerKey&) = default;
};
struct RecyclerGroupAllocation {
    RecyclerKey recycler_key;
    std::vector<std::size_t> voucher_indices;
    std::vector<std::int8_t> recipient_exponents;
    std::vector<std::int8_t> change_exponents;
    friend bool operator==(const RecyclerGroupAllocation&,
                           const RecyclerGroupAllocation&) = default;
};
struct ExactMatch {
    std::vector<std::size_t> coin_indices;
    friend bool operator==(const ExactMatch&, const ExactMatch&) = default;
};
struct Split {
    std::vector<std::size_t> whole_coin_indices;
    std::size_t overflow_coin_index = 0;
    std::vector<std::int8_t> target_exponents;
    std::vector<std::int8_t> change_exponents;
    friend bool operator==(const Split&, const Split&) = default;
};
struct UnloadIntoCoins {
    std::vector<std::size_t> coin_indices;
    std::vector<RecyclerGroupAllocation> per_group_allocations;
    friend bool operator==(const UnloadIntoCoins&, const UnloadIntoCoins&) = default;
};
using CoinSelectionResult = std::variant<ExactMatch, Split, UnloadIntoCoins>;

// Returns: the structural form, RecyclerKey { exponent: 3, index: 0 }, ExactMatch
// { coin_indices: [2, 0] } (indices in the order held, not sorted).
std::string debug(const RecyclerKey& key);
std::string debug(const RecyclerGroupAllocation& group);
std::string debug(const CoinSelectionResult& selection);

}  // namespace velmora_coinage
