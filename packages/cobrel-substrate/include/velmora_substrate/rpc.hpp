#pragma once
// JSON-RPC 2.0 client of one Substrate node, over HTTP POST or over the RPC bridge to a light
// client. Every call sends one request and decodes its result; nothing is retried.
//
// Errors: every function returns error::Error of kind Rpc, except state_get_storage's decode
// failure (StorageFetchFailed); nothing here returns ChainNotSupported. The text is the message.
// Thread: the clients hold no mutable state of their own; concurrent const calls on one client
// are fine (the bridge locks internally). Each call blocks for at most its transport's deadline.
// Secrets: none; requests and replies are public chain data.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora_encoding/runtime_version.hpp"
#include "velmora_substrate/error.hpp"

namespace velmora_chain {
class RpcBridge;
}

namespace velmora_substrate {

using H256 = std::array<std::uint8_t, 32>;

// Limits of one HTTP exchange: a node that stalls or streams without end cannot hold a caller.
inline constexpr std::chrono::seconds kHttpTotalTimeout{120};
inline constexpr std::size_t kHttpMaxResponseBytes = 64u << 20;
// How long a request over the bridge waits for the light client's reply.
inline constexpr std::chrono::seconds kBridgeReplyTimeout{30};

// Sends one request and returns the result member as compact JSON text.
// Errors: transport failures, the node's JSON-RPC error ("RPC error {code}: {message}"), and
// a reply without a result; all of kind Rpc.
class RpcTransport {
  public:
    virtual ~RpcTransport() = default;
    virtual std::expected<std::string, error::Error> send_request(
        std::string_view method, const std::optional<std::string>& params) const = 0;
};

struct HttpLimits {
    std::chrono::milliseconds total_timeout = kHttpTotalTimeout;
    std::size_t max_response_bytes = kHttpMaxResponseBytes;
};

// POST to the endpoint with "Content-Type: application/json"; every request carries id 0.
// The HTTP status is not examined (nodes answer errors in a JSON-RPC body whatever the status);
// the body is made valid UTF-8 before it is parsed.
// Errors: "HTTP send error: {}" (connect, send, total time-out), "HTTP body read error: {}"
// (body over max_response_bytes or unreadable), then those of parse_json_rpc_response.
class HttpTransport final : public RpcTransport {
  public:
    explicit HttpTransport(std::string url, HttpLimits limits = {})
        : url_(std::move(url)), limits_(limits) {}
    std::expected<std::string, error::Error> send_request(
        std::string_view method, const std::optional<std::string>& params) const override;
    const std::string& url() const { return url_; }

  private:
    std::string url_;
    HttpLimits limits_;
};

// Requests queued on a bridge for light-client chain `target_id`; ids come from the bridge's
// own counter, so clients sharing a bridge never share an id.
// Errors: "bridge enqueue failed: {}" (request too large, queue full), "bridge response error:
// {}" (no reply within reply_timeout, channel closed), then those of parse_json_rpc_response.
// The one-shot registration is withdrawn whatever happened, so a late reply is dropped.
class BridgeTransport final : public RpcTransport {
  public:
    BridgeTransport(std::shared_ptr<velmora_chain::RpcBridge> bridge, std::int32_t target_id,
                    std::chrono::milliseconds reply_timeout = kBridgeReplyTimeout)
        : bridge_(std::move(bridge)), target_id_(target_id), reply_timeout_(reply_timeout) {}
    std::expected<std::string, error::Error> send_request(
        std::string_view method, const std::optional<std::string>& params) const override;

  private:
    std::shared_ptr<velmora_chain::RpcBridge> bridge_;
    std::int32_t target_id_;
    std::chrono::milliseconds reply_timeout_;
};

using RuntimeVersion = velmora_encoding::RuntimeVersion;

class SubstrateRpc {
  public:
    // ws:// and wss:// addresses are rewritten to http:// and https://; the genesis hash is
    // fetched once, and its failure is returned.
    // Returns: a client over an HttpTransport with default limits. Errors: those of
    // chain_get_block_hash(0).
    static std::expected<SubstrateRpc, error::Error> from_url(std::string_view url);
    // A client over any transport (the bridge, for one); fetches the genesis hash the same way.
    // Errors: those of chain_get_block_hash(0).
    static std::expected<SubstrateRpc, error::Error> from_transport(
        std::shared_ptr<const RpcTransport> transport);

    // Returns: block 0's hash as fetched when the client was made (never refreshed).
    const H256& genesis_hash() const { return genesis_hash_; }
    const RpcTransport& transport() const { return *transport_; }

    // Returns: the result member as compact JSON text. Errors: the transport's.
    std::expected<std::string, error::Error> send_request(
        std::string_view method, const std::optional<std::string>& params) const;
    // Returns: the bytes of the runtime call `function` on SCALE `args`, at `at` or the best
    // block. Errors: the transport's; "state_call decode: {}" for a result that is no string;
    // those of hex_decode.
    std::expected<std::vector<std::uint8_t>, error::Error> state_call(
        std::string_view function, std::span<const std::uint8_t> args,
        const std::optional<H256>& at = {}) const;
    // Returns: the value under the full storage key, or nullopt when the node answers null.
    // Errors: the transport's; StorageFetchFailed "state_getStorage decode: {}" for a result
    // that is neither null nor a string; those of hex_decode.
    std::expected<std::optional<std::vector<std::uint8_t>>, error::Error> state_get_storage(
        std::span<const std::uint8_t> key, const std::optional<H256>& at = {}) const;
    // Returns: the SCALE metadata bytes (prefix and version included, undecoded).
    // Errors: the transport's; "state_getMetadata decode: {}"; those of hex_decode.
    std::expected<std::vector<std::uint8_t>, error::Error> state_get_metadata(
        const std::optional<H256>& at = {}) const;
    // Returns: the hash of block `number`, or of the best block when none is given.
    // Errors: the transport's; "chain_getBlockHash decode: {}" (a null answer for an unknown
    // block lands here); those of parse_h256.
    std::expected<H256, error::Error> chain_get_block_hash(
        std::optional<std::uint32_t> number = {}) const;
    // Returns: specVersion and transactionVersion at `at` or the best block.
    // Errors: the transport's; "state_getRuntimeVersion decode: {}", "missing {name} in
    // RuntimeVersion", "{name} {value} exceeds u32".
    std::expected<RuntimeVersion, error::Error> state_get_runtime_version(
        const std::optional<H256>& at = {}) const;
    // Returns: the next nonce of the account, pool included (the account is sent as an SS58
    // address with prefix 42). Errors: the transport's; "system_accountNextIndex decode: {}"
    // for a result that is not an integer in u32.
    std::expected<std::uint32_t, error::Error> system_account_next_index(const H256& account) const;
    // Returns: the block's extrinsics as raw bytes, in block order.
    // Errors: the transport's; "chain_getBlock decode: {}", "chain_getBlock: missing
    // block.extrinsics" (an unknown block answers null), "extrinsic is not a string", and
    // those of hex_decode.
    std::expected<std::vector<std::vector<std::uint8_t>>, error::Error> chain_get_block(
        const H256& hash) const;

  private:
    SubstrateRpc(std::shared_ptr<const RpcTransport> transport, H256 genesis)
        : transport_(std::move(transport)), genesis_hash_(genesis) {}

    std::shared_ptr<const RpcTransport> transport_;
    H256 genesis_hash_{};
};

// Returns: the address with "ws://" -> "http://", "wss://" -> "https://" (exact,
// case-sensitive); anything else unchanged.
std::string http_url_for(std::string_view url);

// Strict hex: "0x" is required; the error names the fault ("hex string has odd length (3): ...").
// Returns: the decoded bytes.
// Errors: "hex string missing '0x' prefix: {}", "hex string has odd length ({}): {}", "hex
// decode error at offset {}: invalid character {} at position {}".
std::expected<std::vector<std::uint8_t>, error::Error> hex_decode(std::string_view text);
// Returns: the 32-byte hash the hex holds.
// Errors: those of hex_decode; "expected 32-byte hash, got {} bytes".
std::expected<H256, error::Error> parse_h256(std::string_view text);

// Returns: the JSON array of the values given (an absent optional is left out, not null) as
// compact text. Errors: "params serialise: {}" (a string that is not valid UTF-8).
std::expected<std::string, error::Error> build_params_array(const nlohmann::json& first);
std::expected<std::string, error::Error> build_params_array(
    const nlohmann::json& first, const std::optional<nlohmann::json>& second);
std::expected<std::string, error::Error> build_params_array(
    const nlohmann::json& first, const nlohmann::json& second,
    const std::optional<nlohmann::json>& third);
// Returns: `["0x<hash>"]`, or nullopt (no params member) when no block is given.
std::optional<std::string> build_optional_at_params(const std::optional<H256>& at);

// Returns: compact JSON with members in sorted order: id, jsonrpc, method, params (only when
// given).
// Errors: "params serialise: {}" when `params` is not JSON the reader accepts.
std::expected<std::string, error::Error> build_json_rpc_request(
    std::uint64_t id, std::string_view method, const std::optional<std::string>& params);
// Returns: the result member as compact JSON text (work and depth bounded by the JSON reader).
// Errors: "JSON-RPC response parse error: {}" (also for nesting past the reader's depth limit),
// "RPC error {code}: {message}" (code -1 / "unknown RPC error" where the node gave none),
// "JSON-RPC response missing 'result' field".
std::expected<std::string, error::Error> parse_json_rpc_response(std::string_view text);

}  // namespace velmora_substrate
