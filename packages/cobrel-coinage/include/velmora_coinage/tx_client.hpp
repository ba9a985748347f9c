#pragma once
// The transaction client of one chain node: connection, the runtime metadata kept current,
// nonces, call bytes, the metadata-reading extrinsic builders, validation, and the one path by
// which a transaction leaves the kit: sign, validate, submit, watch to finalization, check the
// dispatch.
//
// Errors: GeneralError values whose context names the step ("RawTxClient connect",
// "system_accountNextIndex", "runtime version", "state_getMetadata", "metadata load",
// "chain_getBlockHash", "state_call TaggedTransactionQueue_validate_transaction") with the
// RPC error's message as cause; nothing is retried.
// Thread: const calls may run on several threads at once (the metadata cache and the raw
// metadata bytes are behind their own locks). Every call blocks on the node within the RPC
// client's deadlines; a watch within WatchOptions' deadline.
// Secrets: none kept; a signing key is only borrowed for the duration of a build.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velmora_coinage/error.hpp"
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

// Whether the runtime is asked first if it would accept a transaction.
enum class Precheck { Validate, None };

// How `sign_and_submit` builds and sends a call besides the call and its signer.
struct SignedSubmit {
    std::optional<AsCoinageInfo> as_coinage;  // the AsCoinage value, if any
    Precheck precheck = Precheck::Validate;
};

class RawTxClient {
  public:
    // Builds the JSON-RPC client (ws/wss mapped to http/https; the genesis hash is read now).
    // Errors: "RawTxClient connect" over the genesis-hash fetch's error.
    static std::expected<RawTxClient, GeneralError> connect(std::string_view url,
                                                            WatchOptions watch = {});
    // The same over any transport and watch connector (tests).
    // Returns: the client. Errors: those of connect.
    static std::expected<RawTxClient, GeneralError> connect_with(
        std::string url, std::shared_ptr<const velmora_substrate::RpcTransport> transport,
        WatchOptions watch, WatchConnector connector);

    const std::string& endpoint_url() const { return s_->endpoint_url; }
    const velmora_substrate::SubstrateRpc& rpc() const { return s_->rpc; }
    const velmora_substrate::MetadataCache& metadata() const { return s_->metadata; }
    const H256& genesis_hash() const { return s_->rpc.genesis_hash(); }

    // Returns: the account's next nonce as the node counts it (pool included).
    // Errors: "system_accountNextIndex" over the RPC error.
    std::expected<std::uint32_t, GeneralError> account_nonce(const H256& account) const;
    // Reloads the metadata when the node's spec version changed, then encodes the call.
    // Returns: the call bytes and the versions read. Errors: those of ensure_metadata and
    // encode_call_data.
    std::expected<PreparedCall, GeneralError> prepare_call_raw(
        std::string_view pallet, std::string_view call, std::span<const std::uint8_t> args) const;
    // Returns: (spec version, transaction version) of the best block; the metadata is fetched
    // and loaded only when the cache holds another spec version. Errors: "runtime version",
    // "state_getMetadata", "metadata load" over their causes (the cache is then unchanged).
    std::expected<std::pair<std::uint32_t, std::uint32_t>, GeneralError> ensure_metadata() const;
    // Returns: a copy of the bytes the metadata cache last accepted; none before the first
    // prepare_call_raw.
    std::optional<Bytes> raw_metadata_bytes() const;

    // Asks the runtime at the latest block whether it would accept the extrinsic.
    // Errors: "chain_getBlockHash" or "state_call …" over the RPC error; "failed to decode
    // validation result: {}"; "runtime validation failed: {}" when the runtime refuses it.
    std::expected<void, GeneralError> validate_raw_extrinsic(
        std::span<const std::uint8_t> extrinsic) const;
    // Submits, watches to finalization, checks the dispatch outcome.
    // Returns: the finalized block's hash.
    // The watch runs on its own WebSocket connection to the endpoint (http mapped to ws).
    // Errors: those of run_watch_blocking (a deadline passed means the extrinsic may still be
    // finalized later) and of verify_dispatch_success (a dispatch failure among them, its
    // DispatchError kept as the error's dispatch cause).
    std::expected<H256, SubmitError> submit_and_watch_raw_checked(
        std::span<const std::uint8_t> extrinsic) const;
    // Signs `call` with `signer` as a version-4 extrinsic (the signer's account is the key pair's
    // public key, its nonce read from the node now; immortal, no tip, `how.as_coinage`),
    // validates it unless `how.precheck` is None, then submit_and_watch_raw_checked.
    // Returns: the finalized block's hash. Errors: those of account_nonce,
    // build_signed_extrinsic, validate_raw_extrinsic and submit_and_watch_raw_checked, in that
    // order. Secrets: `signer` is only borrowed.
    std::expected<H256, SubmitError> sign_and_submit(const PreparedCall& call,
                                                     const velmora_sr25519::Keypair& signer,
                                                     const SignedSubmit& how = {}) const;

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

// Returns: pallet index, call index, then the arguments as given.
// Errors: "{pallet}::{call} not found in metadata" (also before any metadata is loaded).
std::expected<Bytes, GeneralError> encode_call_data(const velmora_substrate::MetadataCache& cache,
                                                    std::string_view pallet, std::string_view call,
                                                    std::span<const std::uint8_t> args);

// Returns: the URL with "http://" -> "ws://", "https://" -> "wss://" (exact and
// case-sensitive); any other URL unchanged.
std::string to_ws_url(std::string_view url);

// The inputs of every Coinage transaction: immortal (the client's genesis hash as checkpoint), no
// tip, the given nonce and versions, the given AsCoinage value.
// Returns: those inputs; standard_profile off.
TxInputs immortal_inputs(const RawTxClient& client, std::uint32_t nonce, std::uint32_t spec_version,
                         std::uint32_t transaction_version,
                         std::optional<AsCoinageInfo> as_coinage = std::nullopt);

// The builders that read the client's metadata.
// With `standard_profile` and metadata that lists transaction extensions, each listed extension
// is encoded in the metadata's order; otherwise the fixed Coinage layout of tx_extensions.
// Returns: the extra (carried) and additional (signed only) bytes.
// Errors: "standard parachain metadata does not support AsCoinage transaction extensions",
// "unsupported standard parachain transaction extension `{}`", those of
// encode_signed_extension_full.
std::expected<EncodedExtensionData, GeneralError> extension_data_for_profile(
    const RawTxClient& client, const TxInputs& in);
// Returns: the bytes to sign for call and extensions. Errors: those of extension_data_for_profile.
std::expected<Bytes, GeneralError> signing_payload_for_profile(const RawTxClient& client,
                                                               std::span<const std::uint8_t> call,
                                                               const TxInputs& in);
// Returns: the signed extrinsic, signed by `signer`. Errors: those of
// extension_data_for_profile.
std::expected<Bytes, GeneralError> build_signed_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call,
    const velmora_sr25519::Keypair& signer, const TxInputs& in);
// The short form with `standard_profile` on, else the metadata-typed build.
// Returns: the unsigned version-5 extrinsic.
// Errors: those of build_v5_short_extrinsic or build_v5_orvaline_people_extrinsic.
std::expected<Bytes, GeneralError> build_v5_general_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call, const TxInputs& in);

}  // namespace velmora_coinage
