#pragma once
// The read side of the coinage client: Coinage pallet storage by pallet and item name (hashers
// from the node's metadata), runtime view functions, and the recycler questions recovery and the
// payment operations ask. It only reads: transactions go out through RawTxClient.
//
// Errors: GeneralError; an RPC failure is wrapped in a context naming the step ("runtime
// version", "state_getMetadata", "metadata load", "chain_getBlockHash", "state_call …",
// "state_getStorage for {pallet}::{item}"). Nothing is retried.
// Thread: one thread at a time per client (the runtime-version reuse state has no lock; the
// metadata cache locks itself). Each call blocks on the node within the RPC client's deadlines.
// Secrets: none.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_coinage/records.hpp"
#include "velmora_coinage/tx_client.hpp"
#include "velmora_substrate/metadata_cache.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_coinage {

// The highest ring index the member search looks at.
inline constexpr std::uint32_t kMaxRingSearch = 64;

class CoinageChainClient {
  public:
    // Reads the genesis hash now (ws/wss mapped to http/https). Returns: the client.
    // Errors: "failed to connect to {url}: {}".
    static std::expected<CoinageChainClient, GeneralError> connect(std::string_view url);
    // The same over any transport (tests).
    // Returns: the client. Errors: those of connect.
    static std::expected<CoinageChainClient, GeneralError> connect_with(
        std::string url, std::shared_ptr<const velmora_substrate::RpcTransport> transport);

    const velmora_substrate::SubstrateRpc& rpc() const { return *rpc_; }

    // While one lives, ensure_metadata asks the node for its runtime version only the first time
    // and then keeps to it: an operation that reads index after index pays one request per index,
    // not two. An upgrade of the runtime is seen again once the last one is gone.
    class VersionReuse {
      public:
        ~VersionReuse();
        VersionReuse(const VersionReuse&) = delete;
        VersionReuse& operator=(const VersionReuse&) = delete;

      private:
        friend class CoinageChainClient;
        struct State {
            unsigned holders = 0;
            bool checked = false;
        };
        explicit VersionReuse(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };
    // Returns: a holder; keep it alive for the span of reads that share one version check.
    [[nodiscard]] VersionReuse reuse_runtime_version() const;

    // Loads the metadata when the cache holds another spec version than the best block's; under
    // a VersionReuse, only the first call asks the node.
    // Errors: "runtime version", "state_getMetadata", "metadata load" over their causes.
    std::expected<void, GeneralError> ensure_metadata() const;
    // Returns: the raw value under pallet::item with one key part per hasher the metadata
    // names, or nullopt when the node has none. Errors: those of ensure_metadata, "{pallet}::
    // {item} storage entry not found", "{pallet}::{item} expects {n} keys, got {m}",
    // "state_getStorage for {pallet}::{item}" over the RPC error.
    std::expected<std::optional<Bytes>, GeneralError> fetch_storage_raw(
        std::string_view pallet, std::string_view item, const std::vector<Bytes>& keys) const;
    // Returns: whether the metadata has the storage item. Errors: those of ensure_metadata.
    std::expected<bool, GeneralError> storage_entry_exists(std::string_view pallet,
                                                           std::string_view item) const;
    // Returns: the id the loaded metadata gives the view function, else twox128(pallet) ++
    // twox128(signature). Reads only the cache: call ensure_metadata first to use the node's.
    std::array<std::uint8_t, 32> runtime_view_function_id(std::string_view pallet,
                                                          std::string_view name,
                                                          std::string_view signature) const;
    // Returns: the view's output bytes at the best block. Errors: "chain_getBlockHash" or
    // "state_call RuntimeViewFunction_execute_view_function" over the RPC error, then those of
    // decode_view_function_result.
    std::expected<Bytes, GeneralError> execute_view_function(
        const std::array<std::uint8_t, 32>& id, std::span<const std::uint8_t> args) const;

    // The recycler views of pallet Coinage over (coin value, ring). Each loads the metadata
    // first. Errors: those of ensure_metadata and execute_view_function, and "SCALE decode of
    // {view}: {}" for an output that does not decode.
    // Returns: the ring's members, in the runtime's order.
    std::expected<std::vector<AccountId>, GeneralError> query_recycler_members_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    // Returns: how many members the ring has included, or nullopt for no such ring.
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_ring_status_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    // Returns: the ring's revision, or nullopt for no such ring.
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_ring_revision_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    // Returns: the included count of the ring-status view; when the runtime refuses the view
    // (not when the node is unreachable) and still has the legacy Recyclers item, that item's
    // size_included; nullopt for no such ring. Errors: as above, and "SCALE decode of
    // Coinage::Recyclers: {}".
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_state(
        std::uint8_t coin_value, std::uint32_t ring) const;
    // Returns: the coin value and the ring index and revision the member is recorded under,
    // or nullopt.
    // Errors: those of fetch_storage_raw and of decode_recycler_location.
    std::expected<std::optional<RecyclerLocation>, GeneralError> query_recycler_location(
        const AccountId& member) const;
    // Returns: true while the member is not among the ring's members (members view); when the
    // runtime refuses the view and has the legacy item, whether RecyclersPendingCoins lists it.
    // Errors: as above, and "SCALE decode of Coinage::RecyclersPendingCoins: {}".
    std::expected<bool, GeneralError> is_recycler_member_pending(std::uint8_t coin_value,
                                                                 std::uint32_t ring,
                                                                 const AccountId& member) const;
    // Returns: the first ring 0..kMaxRingSearch whose members include `member`, or nullopt.
    // Up to kMaxRingSearch + 1 view calls; the first failing one ends the search with its error.
    std::expected<std::optional<std::uint32_t>, GeneralError> find_recycler_ring_index_for_member(
        std::uint8_t coin_value, const AccountId& member) const;

  private:
    // One of the recycler views of pallet Coinage over (coin value, ring): its output bytes.
    std::expected<Bytes, GeneralError> ring_view(std::string_view name, std::string_view signature,
                                                 std::uint8_t coin_value, std::uint32_t ring) const;
    CoinageChainClient(std::unique_ptr<velmora_substrate::SubstrateRpc> rpc)
        : rpc_(std::move(rpc)),
          metadata_(std::make_unique<velmora_substrate::MetadataCache>()),
          reuse_(std::make_shared<VersionReuse::State>()) {}
    std::unique_ptr<velmora_substrate::SubstrateRpc> rpc_;
    std::unique_ptr<velmora_substrate::MetadataCache> metadata_;
    std::shared_ptr<VersionReuse::State> reuse_;
};

// A view function's answer: 00 and a SCALE byte string (the output), or 01 and a dispatch error.
// Returns: the output bytes; bytes after the byte string are ignored.
// Errors: "runtime view function returned empty result", "SCALE decode of runtime view function
// success: {}", "runtime view function returned dispatch error: 0x{hex}", "runtime view
// function returned invalid Result variant {n}".
std::expected<Bytes, GeneralError> decode_view_function_result(std::span<const std::uint8_t> raw);

// A SCALE list of 32-byte keys (the count is checked against the bytes before anything is kept).
// Bytes after the last key are ignored. Returns: the keys in order. Errors: the compact reader's,
// "list of {n} keys in {m} bytes".
std::expected<std::vector<AccountId>, std::string> decode_account_list(
    std::span<const std::uint8_t> bytes);

// Returns: the system clock in whole Unix seconds. Errors: "system clock before unix epoch: {n}
// ticks".
std::expected<std::uint64_t, GeneralError> current_unix_seconds();
// Succeeds when indices start .. start + count - 1 all fit in u32 (count 0 always does).
// Errors: "too many voucher loads requested", "derivation index range would overflow".
std::expected<void, GeneralError> ensure_derivation_range(std::uint32_t start, std::uint64_t count);

}  // namespace velmora_coinage
