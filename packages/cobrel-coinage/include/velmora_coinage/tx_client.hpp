#pragma once
// The transaction client of one chain node: connection, the runtime metadata kept current,
// nonces, call bytes, the metadata-reading extrinsic builders, validation, and submission with
// the watch to finalization and the dispatch check.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velmora_coinage/tx_extensions.hpp"
#include "velmora_coinage/tx_watch.hpp"
#include "velmora_substrate/metadata_cache.hpp"
#include "velmora_substrate/rpc.hpp"

namespace velmora_coinage {

struct PreparedCall {
    Bytes call;  // pallet index, call index, arguments
    std::uint32_t spec_version = 0;
    std::uint32_t transaction_version = 0;
};

class RawTxClient {
  public:
    // Builds the JSON-RPC client (ws/wss mapped to http/https; the genesis hash is read now).
    static std::expected<RawTxClient, GeneralError> connect(std::string_view url,
                                                            WatchOptions watch = {});
    // The same over any transport and watch connector (tests).
    static std::expected<RawTxClient, GeneralError> connect_with(
        std::string url, std::shared_ptr<const velmora_substrate::RpcTransport> transport,
        WatchOptions watch, WatchConnector connector);

    const std::string& endpoint_url() const { return s_->endpoint_url; }
    const velmora_substrate::SubstrateRpc& rpc() const { return s_->rpc; }
    const velmora_substrate::MetadataCache& metadata() const { return s_->metadata; }
    const H256& genesis_hash() const { return s_->rpc.genesis_hash(); }

    std::expected<std::uint32_t, GeneralError> account_nonce(const H256& account) const;
    // Reloads the metadata when the node's spec version changed, then encodes the call.
    std::expected<PreparedCall, GeneralError> prepare_call_raw(
        std::string_view pallet, std::string_view call, std::span<const std::uint8_t> args) const;
    std::expected<std::pair<std::uint32_t, std::uint32_t>, GeneralError> ensure_metadata() const;
    // The bytes the metadata cache last accepted; none before the first prepare_call_raw.
    std::optional<Bytes> raw_metadata_bytes() const;

    // Asks the runtime at the latest block whether it would accept the extrinsic.
    std::expected<void, GeneralError> validate_raw_extrinsic(
        std::span<const std::uint8_t> extrinsic) const;
    // Submits, watches to finalization, checks the dispatch outcome; the finalized block's hash.
    std::expected<H256, GeneralError> submit_and_watch_raw_checked(
        std::span<const std::uint8_t> extrinsic) const;

  private:
    struct State {
        State(std::string url, velmora_substrate::SubstrateRpc r, WatchOptions w, WatchConnector c)
            : endpoint_url(std::move(url)), rpc(std::move(r)), watch(w), connector(std::move(c)) {}
        std::string endpoint_url;
        velmora_substrate::SubstrateRpc rpc;
        velmora_substrate::MetadataCache metadata;
        mutable std::shared_mutex raw_mutex;
        std::optional<std::pair<std::uint32_t, Bytes>> raw_metadata;
        WatchOptions watch;
        WatchConnector connector;
    };
    explicit RawTxClient(std::unique_ptr<State> s) : s_(std::move(s)) {}
    std::unique_ptr<State> s_;
};

// Pallet index, call index, then the arguments as given.
std::expected<Bytes, GeneralError> encode_call_data(const velmora_substrate::MetadataCache& cache,
                                                    std::string_view pallet, std::string_view call,
                                                    std::span<const std::uint8_t> args);

// "http://" -> "ws://", "https://" -> "wss://" (exact and case-sensitive); else unchanged.
std::string to_ws_url(std::string_view url);

// The builders that read the client's metadata.
std::expected<EncodedExtensionData, GeneralError> extension_data_for_profile(
    const RawTxClient& client, const TxInputs& in);
std::expected<Bytes, GeneralError> signing_payload_for_profile(const RawTxClient& client,
                                                               std::span<const std::uint8_t> call,
                                                               const TxInputs& in);
std::expected<Bytes, GeneralError> build_signed_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call,
    const velmora_sr25519::Keypair& signer, const TxInputs& in);
// The short form with `standard_profile` on, else the metadata-typed build.
std::expected<Bytes, GeneralError> build_v5_general_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call, const TxInputs& in);

}  // namespace velmora_coinage
