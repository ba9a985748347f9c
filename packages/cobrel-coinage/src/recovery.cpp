#include "velmora_coinage/recovery.hpp"

#include <limits>

namespace velmora_coinage {

namespace {

// Scans windows of indices; `visit` says whether it recorded something for an index.
// Returns the first index not scanned.
std::expected<std::uint32_t, CoinageError> scan_windows(
    const RecoveryScanOptions& o,
    const std::function<std::expected<bool, CoinageError>(std::uint32_t)>& visit) {
    if (o.max_empty_batches == 0) return o.start_index;
    std::uint32_t w = o.start_index;
    std::uint32_t empty = 0;
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    for (;;) {
        const auto end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{w} + o.batch_size, kTop));
        bool found = false;
        for (std::uint32_t i = w; i < end; ++i) {
            auto hit = visit(i);
            if (!hit) return std::unexpected(hit.error());
            found = found || *hit;
        }
        empty = found ? 0 : empty + 1;
        w = end;
        if (empty >= o.max_empty_batches) return w;
    }
}

struct VoucherState {
    std::optional<RecyclerLocation> location;
    std::optional<std::uint32_t> ring_index;
    std::optional<std::uint32_t> ring_state;
    bool pending = false;
};

// Location, ring (searched when the location has none), ring state and the pending check.
std::expected<VoucherState, CoinageError> voucher_state(const CoinageChainClient& chain,
                                                        const AccountId& member) {
    VoucherState s;
    auto location = lift(chain.query_recycler_location(member));
    if (!location) return std::unexpected(location.error());
    s.location = *location;
    if (!s.location) return s;
    const std::uint8_t coin = s.location->coin_value;
    if (s.location->index) {
        s.ring_index = s.location->index;
    } else {
        auto found = lift(chain.find_recycler_ring_index_for_member(coin, member));
        if (!found) return std::unexpected(found.error());
        s.ring_index = *found;
    }
    const std::uint32_t ring = s.ring_index.value_or(0);
    auto state = lift(chain.query_recycler_state(coin, ring));
    if (!state) return std::unexpected(state.error());
    s.ring_state = *state;
    auto pending = lift(chain.is_recycler_member_pending(coin, ring, member));
    if (!pending) return std::unexpected(pending.error());
    s.pending = *pending;
    return s;
}

VoucherReadiness readiness_of(const VoucherState& s, std::uint64_t now, std::uint64_t not_before) {
    if (static_cast<std::int64_t>(now) < static_cast<std::int64_t>(not_before)) return Waiting{};
    if (!s.location) return Missing{};
    if (s.ring_state && !s.pending) {
        if (*s.ring_state < kReadyRingSize) return Degraded{*s.ring_state};
        return Ready{};
    }
    return Waiting{};
}

VoucherInfo voucher_info(std::uint32_t index, const AccountId& member, std::int8_t exponent,
                         const VoucherState& s, VoucherReadiness readiness) {
    VoucherInfo v;
    v.derivation_index = index;
    v.member_key = member;
    v.exponent = exponent;
    if (s.location) v.recycler_value = static_cast<std::int8_t>(s.location->coin_value);
    v.ring_index = s.ring_index;
    v.ring_member_count = s.ring_state;
    v.readiness = readiness;
    return v;
}

}  // namespace

std::expected<CoinageChainClient, GeneralError> connect_chain(std::string_view url) {
    return CoinageChainClient::connect(url);
}

std::expected<RecoveryResult, CoinageError> recover_coins_and_vouchers(
    std::string_view url, std::uint64_t now, const CoinageVault& vault,
    const RecoveryScanOptions& options, const ChainConnector& connect) {
    RecoveryResult result;
    auto coins_chain = lift(connect(url));
    if (!coins_chain) return std::unexpected(coins_chain.error());
    auto coins_end =
        scan_windows(options, [&](std::uint32_t i) -> std::expected<bool, CoinageError> {
            auto owner = vault.coin_account_id(i);
            if (!owner) return std::unexpected(owner.error());
            auto stored = lift(coins_chain->fetch_storage_raw(
                "Coinage", "CoinsByOwner", {Bytes(owner->begin(), owner->end())}));
            if (!stored) return std::unexpected(stored.error());
            if (!*stored) return false;
            auto record = decode_coin_record(**stored);
            if (!record)
                return std::unexpected(CoinageError::message(
                    "SCALE decode of Coinage::CoinsByOwner: " + record.error()));
            result.coins.push_back({i, *owner, static_cast<std::int8_t>(record->first.value),
                                    cents_of(record->first.value), record->first.age});
            return true;
        });
    if (!coins_end) return std::unexpected(coins_end.error());

    auto voucher_chain = lift(connect(url));
    if (!voucher_chain) return std::unexpected(voucher_chain.error());
    auto vouchers_end =
        scan_windows(options, [&](std::uint32_t i) -> std::expected<bool, CoinageError> {
            auto member = vault.voucher_member_key(i);
            if (!member) return std::unexpected(member.error());
            auto state = voucher_state(*voucher_chain, *member);
            if (!state) return std::unexpected(state.error());
            if (!state->location) return false;
            // Recovery knows no not-before time: it counts as 0.
            result.vouchers.push_back(
                voucher_info(i, *member, static_cast<std::int8_t>(state->location->coin_value),
                             *state, readiness_of(*state, now, 0)));
            return true;
        });
    if (!vouchers_end) return std::unexpected(vouchers_end.error());
    result.scanned_up_to = std::max(*coins_end, *vouchers_end);
    return result;
}

std::expected<std::uint32_t, CoinageError> next_safe_voucher_index(std::string_view url,
                                                                   const CoinageVault& vault,
                                                                   std::uint32_t limit,
                                                                   const ChainConnector& connect) {
    auto chain = lift(connect(url));
    if (!chain) return std::unexpected(chain.error());
    for (std::uint32_t i = 0; i < limit; ++i) {
        auto member = vault.voucher_member_key(i);
        if (!member) return std::unexpected(member.error());
        auto location = lift(chain->query_recycler_location(*member));
        if (!location) return std::unexpected(location.error());
        if (!*location) return i;
    }
    return limit;
}

std::expected<std::vector<VoucherInfo>, CoinageError> query_vouchers(
    std::string_view url, const CoinageVault& vault, const std::vector<VoucherQuery>& queries,
    std::uint64_t now, const ChainConnector& connect) {
    auto chain = lift(connect(url));
    if (!chain) return std::unexpected(chain.error());
    std::vector<VoucherInfo> out;
    for (const VoucherQuery& q : queries) {
        auto member = vault.voucher_member_key(q.derivation_index);
        if (!member) return std::unexpected(member.error());
        auto state = voucher_state(*chain, *member);
        if (!state) return std::unexpected(state.error());
        out.push_back(voucher_info(q.derivation_index, *member, q.exponent, *state,
                                   readiness_of(*state, now, q.not_before)));
    }
    return out;
}

}  // namespace velmora_coinage
