#pragma once
// The read side of the coinage client: Coinage pallet storage by pallet and item name (hashers
// from the node's metadata), runtime view functions, and the recycler questions recovery and the
// payment operations ask. Also `submit_raw_call`, which signs and submits one call.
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
    static std::expected<CoinageChainClient, GeneralError> connect(std::string_view url);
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
    [[nodiscard]] VersionReuse reuse_runtime_version() const;

    std::expected<void, GeneralError> ensure_metadata() const;
    std::expected<std::optional<Bytes>, GeneralError> fetch_storage_raw(
        std::string_view pallet, std::string_view item, const std::vector<Bytes>& keys) const;
    std::expected<bool, GeneralError> storage_entry_exists(std::string_view pallet,
                                                           std::string_view item) const;
    std::array<std::uint8_t, 32> runtime_view_function_id(std::string_view pallet,
                                                          std::string_view name,
                                                          std::string_view signature) const;
    std::expected<Bytes, GeneralError> execute_view_function(
        const std::array<std::uint8_t, 32>& id, std::span<const std::uint8_t> args) const;

    std::expected<std::vector<AccountId>, GeneralError> query_recycler_members_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_ring_status_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_ring_revision_view(
        std::uint8_t coin_value, std::uint32_t ring) const;
    std::expected<std::optional<std::uint32_t>, GeneralError> query_recycler_state(
        std::uint8_t coin_value, std::uint32_t ring) const;
    std::expected<std::optional<RecyclerLocation>, GeneralError> query_recycler_location(
        const AccountId& member) const;
    std::expected<bool, GeneralError> is_recycler_member_pending(std::uint8_t coin_value,
                                                                 std::uint32_t ring,
                                                                 const AccountId& member) const;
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
std::expected<Bytes, GeneralError> decode_view_function_result(std::span<const std::uint8_t> raw);

// A SCALE list of 32-byte keys (the count is checked against the bytes before anything is kept).
std::expected<std::vector<AccountId>, std::string> decode_account_list(
    std::span<const std::uint8_t> bytes);

// The inputs of every Coinage transaction: immortal (the client's genesis hash as checkpoint), no
// tip, the given nonce and versions, the given AsCoinage value.
TxInputs immortal_inputs(const RawTxClient& client, std::uint32_t nonce, std::uint32_t spec_version,
                         std::uint32_t transaction_version,
                         std::optional<AsCoinageInfo> as_coinage = std::nullopt);

// Signs the call with `pair` (nonce from the node, immortal, no tip, no AsCoinage value), submits
// it and watches it to finalization; the finalized block's hash.
std::expected<H256, GeneralError> submit_raw_call(
    const AccountId& signer, std::span<const std::uint8_t> call, const RawTxClient& client,
    const velmora_sr25519::Keypair& pair, std::uint32_t spec_version,
    std::uint32_t transaction_version, bool standard_profile);

std::expected<std::uint64_t, GeneralError> current_unix_seconds();
std::expected<void, GeneralError> ensure_derivation_range(std::uint32_t start, std::uint64_t count);

}  // namespace velmora_coinage
