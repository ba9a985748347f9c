#pragma once
// Rebuilding a wallet's coins and vouchers from the chain alone, and the voucher queries of the
// payment scenario: windows of derivation indices are scanned until a run of empty windows.
//
// Thread: every operation opens its own chain client and blocks on the node within that
// client's deadlines; no shared state. Secrets: the vault is only borrowed to derive public
// keys; nothing secret is returned or kept.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_coinage/chain_client.hpp"
#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/vault.hpp"

namespace velmora_coinage {

// A chain record under a key of the wallet that no coin or voucher of this kit can be (its coin
// exponent is outside 0..14): recovery leaves it out instead of failing the wallet.
struct SkippedRecord {
    enum class Kind { Coin, Voucher };
    Kind kind = Kind::Coin;
    std::uint32_t derivation_index = 0;
    AccountId key{};  // the coin's owner account, or the voucher's member key
    std::string reason;
    friend bool operator==(const SkippedRecord&, const SkippedRecord&) = default;
};

struct RecoveryScanOptions {
    RecoveryScanOptions() = default;
    RecoveryScanOptions(std::uint32_t start, std::uint32_t batch, std::uint32_t max_empty)
        : start_index(start), batch_size(batch), max_empty_batches(max_empty) {}

    std::uint32_t start_index = 0;
    std::uint32_t batch_size = 32;
    std::uint32_t max_empty_batches = 2;
    // Bounds of each scan that no answer of the node can move: indices read, and records found
    // (kept or skipped). Unset: recovery_max_indices_setting(), recovery_max_records_setting().
    std::optional<std::uint32_t> max_indices;
    std::optional<std::uint32_t> max_records;
    // Told of each record left out.
    std::function<void(const SkippedRecord&)> on_skipped;
};

// How the operations reach a node: by URL, or (tests) any way a caller likes.
using ChainConnector =
    std::function<std::expected<CoinageChainClient, GeneralError>(std::string_view url)>;
// Returns: CoinageChainClient::connect(url). Errors: those of connect.
std::expected<CoinageChainClient, GeneralError> connect_chain(std::string_view url);

// Scans coin keys (CoinsByOwner) and then voucher member keys (RecyclersCoinToRecycler, then
// ring and pending state), each through its own connection; a record with a foreign coin
// exponent is reported to `on_skipped` and left out. Vouchers count as having no not-before time.
// Returns: the coins and vouchers found, and the first index neither scan reached.
// Errors: those of the connection and reads (as CoinageError::from); Message "{coin|voucher}
// recovery read {n} indices without {k} empty windows in a row (bound …)", "{…} recovery found
// more than {n} records (bound …)", "SCALE decode of Coinage::CoinsByOwner: {}", the recycler
// location decoder's text.
std::expected<RecoveryResult, CoinageError> recover_coins_and_vouchers(
    std::string_view url, std::uint64_t now, const CoinageVault& vault,
    const RecoveryScanOptions& options, const ChainConnector& connect = connect_chain);

struct VoucherQuery {
    std::uint64_t not_before = 0;
    std::uint32_t derivation_index = 0;
    std::int8_t exponent = 0;
    friend bool operator==(const VoucherQuery&, const VoucherQuery&) = default;
};

// Returns: the first voucher index below `limit` whose member key the chain has no location for
// (any stored value, even one that does not decode, marks an index used), else `limit`.
// Errors: those of the connection, the vault and the storage reads.
std::expected<std::uint32_t, CoinageError> next_safe_voucher_index(
    std::string_view url, const CoinageVault& vault, std::uint32_t limit,
    const ChainConnector& connect = connect_chain);

// Skipping used coin indices ends after this many, so a wallet whose keys are all taken fails
// instead of scanning the index space.
inline constexpr std::uint32_t kMaxSkippedCoinIndices = 4096;

// Returns: the first index at or after `start` from which `count` consecutive coin keys have
// neither a coin on the chain nor a transaction signed (`start` itself when count is 0);
// `on_in_use` is told of each index found used, which is skipped.
// Errors: the connection's and the storage read's (as CoinageError::from),
// "system_accountNextIndex: {rpc error}", "coin derivation index space exhausted", "more than 4096
// coin key indices in use after {start}". Thread: blocks on the node; one runtime-version read for
// the whole search.
std::expected<std::uint32_t, CoinageError> first_unused_coin_indices(
    std::string_view url, const CoinageVault& vault, std::uint32_t start, std::uint64_t count,
    const std::function<void(std::uint32_t)>& on_in_use = {},
    const ChainConnector& connect = connect_chain);

// Returns: one VoucherInfo per query, in order, with its readiness at `now` (Waiting before the
// query's not-before time). Errors: those of the connection, the vault and the storage reads;
// the first failure ends the whole query.
std::expected<std::vector<VoucherInfo>, CoinageError> query_vouchers(
    std::string_view url, const CoinageVault& vault, const std::vector<VoucherQuery>& queries,
    std::uint64_t now, const ChainConnector& connect = connect_chain);

}  // namespace velmora_coinage
