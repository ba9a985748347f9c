/*
 * Builds, signs, checks and submits extrinsics against a node over JSON-RPC. RawTxClient keeps a
 * State holding the endpoint URL, RPC handle, metadata cache, raw metadata bytes and watch
 * settings. ensure_metadata refreshes the cache when the runtime spec version changes, and
 * prepare_call_raw uses it to turn a pallet and call name into call bytes. sign_and_submit then
 * reads the nonce, fills immortal inputs, builds the extrinsic, optionally dry-runs it through the
 * runtime validation call, then submits and waits for finalization and a dispatch check. The free
 * functions choose extension data per transaction profile, from metadata or from the default
 * encoders.
 */
#include "velmora_coinage/tx_client.hpp"

#include <mutex>

#include "velmora_coinage/tx_v5.hpp"
#include "velmora_coinage/tx_validity.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_substrate/dispatch.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_coinage {

namespace {

using velmora_substrate::SubstrateRpc;
namespace scale = velmora_scale;

// Nests the RPC error's message under a context label.
GeneralError wrap(std::string context, const velmora_substrate::error::Error& cause) {
    return GeneralError(std::move(context), GeneralError(cause.message()));
}

}  // namespace

// Builds the RPC handle from the URL and watches submissions with connect_socket_channel;
// connect_with instead takes an existing transport and a caller-given connector.
std::expected<RawTxClient, GeneralError> RawTxClient::connect(std::string_view url,
                                                              WatchOptions watch) {
    auto rpc = SubstrateRpc::from_url(url);
    if (!rpc) return std::unexpected(wrap("RawTxClient connect", rpc.error()));
    return RawTxClient(
        std::make_unique<State>(std::string(url), std::move(*rpc), watch, connect_socket_channel));
}

std::expected<RawTxClient, GeneralError> RawTxClient::connect_with(
    std::string url, std::shared_ptr<const velmora_substrate::RpcTransport> transport,
    WatchOptions watch, WatchConnector connector) {
    auto rpc = SubstrateRpc::from_transport(std::move(transport));
    if (!rpc) return std::unexpected(wrap("RawTxClient connect", rpc.error()));
    return RawTxClient(
        std::make_unique<State>(std::move(url), std::move(*rpc), watch, std::move(connector)));
}

std::expected<std::uint32_t, GeneralError> RawTxClient::account_nonce(const H256& account) const {
    auto nonce = s_->rpc.system_account_next_index(account);
    if (!nonce) return std::unexpected(wrap("system_accountNextIndex", nonce.error()));
    return *nonce;
}

// Asks the node for its runtime version on every call, but fetches and loads metadata only when
// the cached spec version differs from it. Raw bytes are stored, keyed by spec version, only after
// the cache has loaded them. Returns the spec and transaction versions.
std::expected<std::pair<std::uint32_t, std::uint32_t>, GeneralError> RawTxClient::ensure_metadata()
    const {
    auto version = s_->rpc.state_get_runtime_version();
    if (!version) return std::unexpected(wrap("runtime version", version.error()));
    const auto result = std::pair{version->spec_version, version->transaction_version};
    if (s_->metadata.spec_version() == version->spec_version) return result;
    auto bytes = s_->rpc.state_get_metadata();
    if (!bytes) return std::unexpected(wrap("state_getMetadata", bytes.error()));
    if (auto loaded = s_->metadata.load(*bytes, version->spec_version); !loaded)
        return std::unexpected(wrap("metadata load", loaded.error()));
    // Writers take the mutex exclusively; raw_metadata_bytes reads under a shared lock.
    std::unique_lock lock(s_->raw_mutex);
    s_->raw_metadata.emplace(version->spec_version, std::move(*bytes));
    return result;
}

// The versions are captured with the call data, so signing later uses the versions the call was
// encoded against.
std::expected<PreparedCall, GeneralError> RawTxClient::prepare_call_raw(
    std::string_view pallet, std::string_view call, std::span<const std::uint8_t> args) const {
    auto versions = ensure_metadata();
    if (!versions) return std::unexpected(versions.error());
    auto bytes = encode_call_data(s_->metadata, pallet, call, args);
    if (!bytes) return std::unexpected(bytes.error());
    return PreparedCall{std::move(*bytes), versions->first, versions->second};
}

// Empty until ensure_metadata has loaded metadata at least once; otherwise a copy of the stored
// bytes is returned.
std::optional<Bytes> RawTxClient::raw_metadata_bytes() const {
    std::shared_lock lock(s_->raw_mutex);
    if (!s_->raw_metadata) return std::nullopt;
    return s_->raw_metadata->second;
}

// Dry-runs the extrinsic at the hash chain_getBlockHash returns. A decoded validity error becomes
// a readable error through describe_validity_error; success means only that the runtime returned
// no validity error.
std::expected<void, GeneralError> RawTxClient::validate_raw_extrinsic(
    std::span<const std::uint8_t> extrinsic) const {
    auto at = s_->rpc.chain_get_block_hash();
    if (!at) return std::unexpected(wrap("chain_getBlockHash", at.error()));
    Bytes arg{0x02};  // transaction source: external
    scale::put_bytes(arg, extrinsic);
    scale::put_bytes(arg, *at);
    auto answer = s_->rpc.state_call("TaggedTransactionQueue_validate_transaction", arg, *at);
    if (!answer)
        return std::unexpected(
            wrap("state_call TaggedTransactionQueue_validate_transaction", answer.error()));
    auto validity = decode_transaction_validity(*answer);
    if (!validity)
        return std::unexpected(
            GeneralError("failed to decode validation result: " + validity.error()));
    if (const auto* refused = std::get_if<TransactionValidityError>(&*validity))
        return std::unexpected(describe_validity_error(*refused));
    return {};
}

// Submits the 0x-prefixed hex over the WebSocket form of the endpoint and blocks until the watch
// yields a finalized hash, ignoring status updates. The dispatch result is then verified against
// the node, and a non-empty refusal text is attached as DispatchCause.
std::expected<H256, SubmitError> RawTxClient::submit_and_watch_raw_checked(
    std::span<const std::uint8_t> extrinsic) const {
    const std::string hex = velmora_text::hex_prefixed(extrinsic);
    auto finalized = run_watch_blocking(
        to_ws_url(s_->endpoint_url), hex, [](const WatchStatus&) {}, s_->watch, s_->connector);
    if (!finalized) return std::unexpected(SubmitError(finalized.error()));
    if (auto checked = velmora_substrate::verify_dispatch_success(s_->rpc, *finalized, extrinsic);
        !checked) {
        std::optional<DispatchCause> cause;
        if (!checked.error().refusal().empty()) cause = DispatchCause{checked.error().refusal()};
        return std::unexpected(SubmitError(checked.error(), std::move(cause)));
    }
    return *finalized;
}

// The nonce is fetched from the node for the signer's public key; the validation dry-run happens
// only when how.precheck is Validate.
std::expected<H256, SubmitError> RawTxClient::sign_and_submit(
    const PreparedCall& call, const velmora_sr25519::Keypair& signer,
    const SignedSubmit& how) const {
    auto nonce = account_nonce(signer.public_key());
    if (!nonce) return std::unexpected(SubmitError(nonce.error()));
    const TxInputs in =
        immortal_inputs(*this, *nonce, call.spec_version, call.transaction_version, how.as_coinage);
    auto extrinsic = build_signed_extrinsic(call.call, signer, in);
    if (!extrinsic) return std::unexpected(SubmitError(extrinsic.error()));
    if (how.precheck == Precheck::Validate)
        if (auto ok = validate_raw_extrinsic(*extrinsic); !ok)
            return std::unexpected(SubmitError(ok.error()));
    return submit_and_watch_raw_checked(*extrinsic);
}

// Uses the genesis hash as both genesis and checkpoint; tip and standard_profile keep their
// defaults.
TxInputs immortal_inputs(const RawTxClient& client, std::uint32_t nonce, std::uint32_t spec_version,
                         std::uint32_t transaction_version,
                         std::optional<AsCoinageInfo> as_coinage) {
    TxInputs in;
    in.nonce = nonce;
    in.spec_version = spec_version;
    in.transaction_version = transaction_version;
    in.genesis = client.genesis_hash();
    in.checkpoint = client.genesis_hash();
    in.as_coinage = std::move(as_coinage);
    return in;
}

// Call data is the two index bytes found in metadata followed by args.
std::expected<Bytes, GeneralError> encode_call_data(const velmora_substrate::MetadataCache& cache,
                                                    std::string_view pallet, std::string_view call,
                                                    std::span<const std::uint8_t> args) {
    auto index = cache.call_index(pallet, call);
    if (!index)
        return std::unexpected(GeneralError(std::string(pallet) + "::" + std::string(call) +
                                            " not found in metadata"));
    Bytes out{index->first, index->second};
    scale::put_bytes(out, args);
    return out;
}

std::string to_ws_url(std::string_view url) {
    if (url.starts_with("http://")) return "ws://" + std::string(url.substr(7));
    if (url.starts_with("https://")) return "wss://" + std::string(url.substr(8));
    return std::string(url);
}

// With the standard profile and a non-empty extension list in metadata, data is built extension by
// extension in metadata order. Each extension appends to extra, to additional, to both or to
// neither, and an unknown identifier refuses the transaction. Otherwise the default encoders are
// used, and they also take as_coinage.
std::expected<EncodedExtensionData, GeneralError> extension_data_for_profile(
    const RawTxClient& client, const TxInputs& in) {
    if (in.standard_profile) {
        auto list = client.metadata().transaction_extensions();
        if (list && !list->empty()) {
            if (in.as_coinage)
                return std::unexpected(GeneralError(
                    "standard parachain metadata does not support AsCoinage transaction "
                    "extensions"));
            EncodedExtensionData out;
            for (const auto& ext : *list) {
                const std::string& id = ext.identifier;
                // These extensions contribute no bytes.
                if (id == "CheckNonZeroSender" || id == "CheckWeight" ||
                    id == "StorageWeightReclaim") {
                } else if (id == "CheckSpecVersion") {
                    scale::put_u32(out.additional, in.spec_version);
                } else if (id == "CheckTxVersion") {
                    scale::put_u32(out.additional, in.transaction_version);
                } else if (id == "CheckGenesis") {
                    scale::put_bytes(out.additional, in.genesis);
                } else if (id == "CheckMortality") {
                    out.extra.push_back(0x00);  // immortal
                    scale::put_bytes(out.additional, in.genesis);
                } else if (id == "CheckNonce") {
                    scale::put_compact(out.extra, in.nonce);
                } else if (id == "ChargeTransactionPayment") {
                    scale::put_compact(out.extra, in.tip);
                } else if (id == "ChargeAssetTxPayment") {
                    scale::put_compact(out.extra, in.tip);
                    out.extra.push_back(0x00);  // no asset
                } else if (id == "CheckMetadataHash") {
                    out.extra.push_back(0x00);
                    out.additional.push_back(0x00);
                } else {
                    return std::unexpected(GeneralError(
                        "unsupported standard parachain transaction extension `" + id + "`"));
                }
            }
            return out;
        }
    }
    auto extra = encode_signed_extension_full(in.nonce, in.tip, in.standard_profile, in.as_coinage);
    if (!extra) return std::unexpected(extra.error());
    return EncodedExtensionData{std::move(*extra),
                                encode_additional_signed(in.spec_version, in.transaction_version,
                                                         in.genesis, in.checkpoint)};
}

// Shares extension_data_for_profile with build_signed_extrinsic_for_profile, so for the same
// inputs the signed payload and the built extrinsic carry the same extension bytes.
std::expected<Bytes, GeneralError> signing_payload_for_profile(const RawTxClient& client,
                                                               std::span<const std::uint8_t> call,
                                                               const TxInputs& in) {
    auto data = extension_data_for_profile(client, in);
    if (!data) return std::unexpected(data.error());
    return signing_payload_from_parts(call, data->extra, data->additional);
}

std::expected<Bytes, GeneralError> build_signed_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call,
    const velmora_sr25519::Keypair& signer, const TxInputs& in) {
    auto data = extension_data_for_profile(client, in);
    if (!data) return std::unexpected(data.error());
    return build_signed_extrinsic_from_parts(call, signer, data->extra, data->additional);
}

// The non-standard path passes raw metadata bytes, which are nullopt until ensure_metadata has
// stored them.
std::expected<Bytes, GeneralError> build_v5_general_extrinsic_for_profile(
    const RawTxClient& client, std::span<const std::uint8_t> call, const TxInputs& in) {
    if (in.standard_profile) return build_v5_short_extrinsic(call, in);
    return build_v5_orvaline_people_extrinsic(client.raw_metadata_bytes(), call, in);
}

}  // namespace velmora_coinage
