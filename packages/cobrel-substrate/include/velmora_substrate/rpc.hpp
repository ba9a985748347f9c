#pragma once
// JSON-RPC 2.0 client of one Substrate node, over HTTP POST or over the RPC bridge to a light
// client. Every call sends one request and decodes its result; nothing is retried.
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

#include <nlohmann/json.hpp>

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

struct RuntimeVersion {
    std::uint32_t spec_version = 0;
    std::uint32_t transaction_version = 0;
    bool operator==(const RuntimeVersion&) const = default;
};

class SubstrateRpc {
  public:
    // ws:// and wss:// addresses are rewritten to http:// and https://; the genesis hash is
    // fetched once, and its failure is returned.
    static std::expected<SubstrateRpc, error::Error> from_url(std::string_view url);
    // A client over any transport (the bridge, for one); fetches the genesis hash the same way.
    static std::expected<SubstrateRpc, error::Error> from_transport(
        std::shared_ptr<const RpcTransport> transport);

    const H256& genesis_hash() const { return genesis_hash_; }
    const RpcTransport& transport() const { return *transport_; }

    std::expected<std::string, error::Error> send_request(
        std::string_view method, const std::optional<std::string>& params) const;
    std::expected<std::vector<std::uint8_t>, error::Error> state_call(
        std::string_view function, std::span<const std::uint8_t> args,
        const std::optional<H256>& at = {}) const;
    std::expected<std::optional<std::vector<std::uint8_t>>, error::Error> state_get_storage(
        std::span<const std::uint8_t> key, const std::optional<H256>& at = {}) const;
    std::expected<std::vector<std::uint8_t>, error::Error> state_get_metadata(
        const std::optional<H256>& at = {}) const;
    std::expected<H256, error::Error> chain_get_block_hash(
        std::optional<std::uint32_t> number = {}) const;
    std::expected<RuntimeVersion, error::Error> state_get_runtime_version(
        const std::optional<H256>& at = {}) const;
    std::expected<std::uint32_t, error::Error> system_account_next_index(const H256& account) const;
    std::expected<std::vector<std::vector<std::uint8_t>>, error::Error> chain_get_block(
        const H256& hash) const;

  private:
    SubstrateRpc(std::shared_ptr<const RpcTransport> transport, H256 genesis)
        : transport_(std::move(transport)), genesis_hash_(genesis) {}

    std::shared_ptr<const RpcTransport> transport_;
    H256 genesis_hash_{};
};

// "ws://" -> "http://", "wss://" -> "https://" (exact, case-sensitive); anything else unchanged.
std::string http_url_for(std::string_view url);

// Strict hex: "0x" is required; the error names the fault ("hex string has odd length (3): ...").
std::expected<std::vector<std::uint8_t>, error::Error> hex_decode(std::string_view text);
std::expected<H256, error::Error> parse_h256(std::string_view text);

std::expected<std::string, error::Error> build_params_array(const nlohmann::json& first);
std::expected<std::string, error::Error> build_params_array(
    const nlohmann::json& first, const std::optional<nlohmann::json>& second);
std::expected<std::string, error::Error> build_params_array(
    const nlohmann::json& first, const nlohmann::json& second,
    const std::optional<nlohmann::json>& third);
std::optional<std::string> build_optional_at_params(const std::optional<H256>& at);

// Compact JSON with members in sorted order: id, jsonrpc, method, params (only when given).
std::expected<std::string, error::Error> build_json_rpc_request(
    std::uint64_t id, std::string_view method, const std::optional<std::string>& params);
// The result member as compact JSON text, or the node's error / a malformed-response error.
std::expected<std::string, error::Error> parse_json_rpc_response(std::string_view text);

}  // namespace velmora_substrate
