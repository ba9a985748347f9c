/*
 * Rebuilds a wallet's coins and vouchers from chain storage and finds derivation indices that are
 * still free. Keys come from the CoinageVault by index and are looked up in the Coinage
 * CoinsByOwner or RecyclersCoinToRecycler maps, through a CoinageChainClient made by the caller's
 * connector. Recovery walks indices in windows through scan_windows until it meets enough empty
 * windows in a row, with bounds taken from the options or the environment settings. A voucher
 * lookup goes location, then ring index, ring size and pending flag, and the result becomes a
 * readiness state. Every scanning entry point holds its client's runtime-version reuse object
 * while it queries.
 */
#include "velmora_coinage/recovery.hpp"

#include <limits>

#include "velmora_coinage/settings.hpp"

namespace velmora_coinage {

namespace {

constexpr std::string_view kPallet = "Coinage";

// Limits for one scan: what labels the errors, max_indices caps the indices read and max_records
// caps the records found.
struct ScanBounds {
    const char* what;  // "coin", "voucher"
    std::uint32_t max_indices;
    std::uint32_t max_records;
};

// A limit given in the options wins; otherwise the environment setting applies, and that setting
// falls back to its own default.
ScanBounds bounds_of(const RecoveryScanOptions& o, const char* what) {
    return {what, o.max_indices.value_or(recovery_max_indices_setting()),
            o.max_records.value_or(recovery_max_records_setting())};
}

// Scans windows of indices; `visit` says whether it found a record for an index. Returns the
// first index not scanned. The gap limit is the node's to move (a record in every window keeps
// the scan going), so the indices read and the records found have bounds of their own.
std::expected<std::uint32_t, CoinageError> scan_windows(
    const RecoveryScanOptions& o, const ScanBounds& bounds,
    const std::function<std::expected<bool, CoinageError>(std::uint32_t)>& visit) {
    // If no empty window is allowed there is nothing to scan: start_index comes back unchanged and
    // visit is never called.
    if (o.max_empty_batches == 0) return o.start_index;
    std::uint32_t w = o.start_index;
    std::uint32_t empty = 0;
    std::uint64_t read = 0;
    std::uint64_t records = 0;
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    for (;;) {
        // The window end is capped at the largest uint32, so the index equal to that maximum is
        // never visited. Once w reaches it every window is empty and only counts towards the
        // limit. Likewise, a batch_size of 0 reads nothing and returns after max_empty_batches
        // rounds.
        const auto end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{w} + o.batch_size, kTop));
        bool found = false;
        for (std::uint32_t i = w; i < end; ++i) {
            // Checked before the read, so exactly max_indices indices are visited before this
            // error.
            if (read == bounds.max_indices)
                return std::unexpected(CoinageError::message(
                    std::string(bounds.what) + " recovery read " + std::to_string(read) +
                    " indices without " + std::to_string(o.max_empty_batches) +
                    " empty windows in a row (bound " + kRecoveryMaxIndicesVar + ")"));
            ++read;
            auto hit = visit(i);
            if (!hit) return std::unexpected(hit.error());
            if (!*hit) continue;
            found = true;
            // Only hits count here, and a skipped foreign record counts as a hit because visit
            // returns true for it.
            if (++records > bounds.max_records)
                return std::unexpected(
                    CoinageError::message(std::string(bounds.what) + " recovery found more than " +
                                          std::to_string(bounds.max_records) + " records (bound " +
                                          kRecoveryMaxRecordsVar + ")"));
        }
        // Example: start 0, batch 10, two empty windows allowed, one hit at index 3. Window 0..9
        // resets the count, 10..19 and 20..29 are empty, and 30 is returned.
        empty = found ? 0 : empty + 1;
        w = end;
        if (empty >= o.max_empty_batches) return w;
    }
}

// A record whose coin exponent (its first byte) no coin or voucher of this kit has.
bool foreign_exponent(std::span<const std::uint8_t> record) {
    // An empty record is not foreign, so it falls through to the decoder's own error.
    return !record.empty() && !exponent_in_use(record[0]);
}

// Without an on_skipped callback a skipped record leaves no trace; the scan goes on either way.
void report_skipped(const RecoveryScanOptions& o, SkippedRecord::Kind kind, std::uint32_t index,
                    const AccountId& key, std::uint8_t exponent) {
    if (o.on_skipped)
        o.on_skipped(
            {kind, index, key, "coin exponent " + std::to_string(exponent) + " is outside 0..14"});
}

struct VoucherState {
    std::optional<RecyclerLocation> location;
    std::optional<std::uint32_t> ring_index;
    std::optional<std::uint32_t> ring_state;
    bool pending = false;
};

// Ring (searched when the location has none), ring state and the pending check of a located
// member key.
std::expected<VoucherState, CoinageError> located_state(const CoinageChainClient& chain,
                                                        const AccountId& member,
                                                        const RecyclerLocation& location) {
    VoucherState s;
    s.location = location;
    const std::uint8_t coin = s.location->coin_value;
    if (s.location->index) {
        s.ring_index = s.location->index;
    } else {
        auto found = lift(chain.find_recycler_ring_index_for_member(coin, member));
        if (!found) return std::unexpected(found.error());
        s.ring_index = *found;
    }
    // With no ring index, the state and pending queries fall back to ring 0.
    const std::uint32_t ring = s.ring_index.value_or(0);
    auto state = lift(chain.query_recycler_state(coin, ring));
    if (!state) return std::unexpected(state.error());
    s.ring_state = *state;
    auto pending = lift(chain.is_recycler_member_pending(coin, ring, member));
    if (!pending) return std::unexpected(pending.error());
    s.pending = *pending;
    return s;
}

// Location first; a member key without one has nothing more to ask.
std::expected<VoucherState, CoinageError> voucher_state(const CoinageChainClient& chain,
                                                        const AccountId& member) {
    // A missing location gives an empty state, which readiness_of turns into Missing, or Waiting
    // before not_before.
    auto location = lift(chain.query_recycler_location(member));
    if (!location) return std::unexpected(location.error());
    if (!*location) return VoucherState{};
    return located_state(chain, member, **location);
}

VoucherReadiness readiness_of(const VoucherState& s, std::uint64_t now, std::uint64_t not_before) {
    // Order matters. A not-before time still ahead gives Waiting even with no location. Next, no
    // location is Missing. A known ring size with the member no longer pending is Degraded below
    // kReadyRingSize and Ready otherwise. Anything else, such as a pending member, is Waiting.
    if (static_cast<std::int64_t>(now) < static_cast<std::int64_t>(not_before)) return Waiting{};
    if (!s.location) return Missing{};
    if (s.ring_state && !s.pending) {
        if (*s.ring_state < kReadyRingSize) return Degraded{*s.ring_state};
        return Ready{};
    }
    return Waiting{};
}

// The exponent comes from the caller, while recycler_value mirrors the chain location's coin value
// and stays empty when no location was found.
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
    // Each scan opens its own connection, and the coin scan finishes first, so a failed coin scan
    // never opens the voucher connection.
    auto coins_chain = lift(connect(url));
    if (!coins_chain) return std::unexpected(coins_chain.error());
    auto coins_end = [&] {
        // Kept alive for the whole scan so the runtime version is read once per scan, not once per
        // index.
        const auto reuse = coins_chain->reuse_runtime_version();
        return scan_windows(
            options, bounds_of(options, "coin"),
            [&](std::uint32_t i) -> std::expected<bool, CoinageError> {
                auto owner = vault.coin_account_id(i);
                if (!owner) return std::unexpected(owner.error());
                auto stored = lift(coins_chain->fetch_storage_raw(
                    kPallet, "CoinsByOwner", {Bytes(owner->begin(), owner->end())}));
                if (!stored) return std::unexpected(stored.error());
                // An absent entry is a miss for the empty-window count; a stored entry is a hit
                // even when it ends up skipped.
                if (!*stored) return false;
                auto record = decode_coin_record(**stored);
                // A record that fails to decode and whose first byte is not a kit exponent is
                // reported and skipped rather than ending recovery; any other decode failure ends
                // it.
                if (!record && foreign_exponent(**stored)) {
                    report_skipped(options, SkippedRecord::Kind::Coin, i, *owner, (**stored)[0]);
                    return true;
                }
                if (!record)
                    return std::unexpected(CoinageError::message(
                        "SCALE decode of Coinage::CoinsByOwner: " + record.error()));
                result.coins.push_back({i, *owner, static_cast<std::int8_t>(record->first.value),
                                        cents_of(record->first.value), record->first.age});
                return true;
            });
    }();
    if (!coins_end) return std::unexpected(coins_end.error());

    auto voucher_chain = lift(connect(url));
    if (!voucher_chain) return std::unexpected(voucher_chain.error());
    auto vouchers_end = [&] {
        const auto reuse = voucher_chain->reuse_runtime_version();
        return scan_windows(
            options, bounds_of(options, "voucher"),
            [&](std::uint32_t i) -> std::expected<bool, CoinageError> {
                auto member = vault.voucher_member_key(i);
                if (!member) return std::unexpected(member.error());
                auto stored = lift(voucher_chain->fetch_storage_raw(
                    kPallet, "RecyclersCoinToRecycler", {Bytes(member->begin(), member->end())}));
                if (!stored) return std::unexpected(stored.error());
                if (!*stored) return false;
                auto location = decode_recycler_location(**stored);
                // Both forms of a location (9 bytes, or the coin value alone) lead with the value.
                if (!location && ((*stored)->size() == 9 || (*stored)->size() == 1) &&
                    foreign_exponent(**stored)) {
                    report_skipped(options, SkippedRecord::Kind::Voucher, i, *member,
                                   (**stored)[0]);
                    return true;
                }
                if (!location) return std::unexpected(CoinageError::from(location.error()));
                // Each located voucher needs further queries for its ring, ring size and pending
                // flag, all on the voucher connection.
                auto state = located_state(*voucher_chain, *member, *location);
                if (!state) return std::unexpected(state.error());
                // Recovery knows no not-before time: it counts as 0.
                result.vouchers.push_back(
                    voucher_info(i, *member, static_cast<std::int8_t>(location->coin_value), *state,
                                 readiness_of(*state, now, 0)));
                return true;
            });
    }();
    if (!vouchers_end) return std::unexpected(vouchers_end.error());
    // The two scans stop on their own, and the farther one sets scanned_up_to; for example, coins
    // ending at 30 and vouchers at 50 give 50.
    result.scanned_up_to = std::max(*coins_end, *vouchers_end);
    return result;
}

std::expected<std::uint32_t, CoinageError> next_safe_voucher_index(std::string_view url,
                                                                   const CoinageVault& vault,
                                                                   std::uint32_t limit,
                                                                   const ChainConnector& connect) {
    auto chain = lift(connect(url));
    if (!chain) return std::unexpected(chain.error());
    const auto reuse = chain->reuse_runtime_version();
    // Returns the first index from 0 whose member key has no stored location. If all of 0..limit-1
    // are used, limit itself comes back, and a limit of 0 returns 0 after only connecting.
    for (std::uint32_t i = 0; i < limit; ++i) {
        auto member = vault.voucher_member_key(i);
        if (!member) return std::unexpected(member.error());
        // Any stored value means the chain knows the key, whatever it holds: one that does not
        // decode (or names a coin value no voucher has) marks the index used, never fails the run.
        auto stored = lift(chain->fetch_storage_raw(kPallet, "RecyclersCoinToRecycler",
                                                    {Bytes(member->begin(), member->end())}));
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return i;
    }
    return limit;
}

std::expected<std::uint32_t, CoinageError> first_unused_coin_indices(
    std::string_view url, const CoinageVault& vault, std::uint32_t start, std::uint64_t count,
    const std::function<void(std::uint32_t)>& on_in_use, const ChainConnector& connect) {
    // A count of 0 returns start without connecting.
    if (count == 0) return start;
    auto chain = lift(connect(url));
    if (!chain) return std::unexpected(chain.error());
    // One runtime-version read for the whole search, not one per index.
    const auto reuse = chain->reuse_runtime_version();
    std::uint64_t first = start;
    std::uint32_t skipped = 0;
    // first + count is recomputed on each pass. Every in-use index moves first past itself and so
    // extends the bound, and the search ends with count free indices in a row starting at first.
    // Example: start 5, count 3, index 6 in use: first becomes 7, the bound becomes 10, and free
    // 7, 8 and 9 give 7. The 64-bit counter lets the index pass the uint32 range, so that case is
    // reported instead of wrapping.
    for (std::uint64_t i = first; i < first + count; ++i) {
        if (i > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(CoinageError::message("coin derivation index space exhausted"));
        const auto index = static_cast<std::uint32_t>(i);
        auto owner = vault.coin_account_id(index);
        if (!owner) return std::unexpected(owner.error());
        auto stored = lift(chain->fetch_storage_raw(kPallet, "CoinsByOwner",
                                                    {Bytes(owner->begin(), owner->end())}));
        if (!stored) return std::unexpected(stored.error());
        auto nonce = chain->rpc().system_account_next_index(*owner);
        if (!nonce)
            return std::unexpected(
                CoinageError::message("system_accountNextIndex: " + nonce.error().message()));
        // An index is free only when it has no CoinsByOwner record and an account next index of 0;
        // a key with a nonzero nonce counts as used even without a coin record.
        if (!*stored && *nonce == 0) continue;
        if (on_in_use) on_in_use(index);
        // Every in-use index met counts, and going past kMaxSkippedCoinIndices ends the search
        // with an error.
        if (++skipped > kMaxSkippedCoinIndices)
            return std::unexpected(
                CoinageError::message("more than " + std::to_string(kMaxSkippedCoinIndices) +
                                      " coin key indices in use after " + std::to_string(start)));
        first = i + 1;
    }
    return static_cast<std::uint32_t>(first);
}

std::expected<std::vector<VoucherInfo>, CoinageError> query_vouchers(
    std::string_view url, const CoinageVault& vault, const std::vector<VoucherQuery>& queries,
    std::uint64_t now, const ChainConnector& connect) {
    auto chain = lift(connect(url));
    if (!chain) return std::unexpected(chain.error());
    const auto reuse = chain->reuse_runtime_version();
    std::vector<VoucherInfo> out;
    // Queries are answered one by one in input order, each with its own not_before; the reported
    // exponent is the query's, not read from chain.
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
