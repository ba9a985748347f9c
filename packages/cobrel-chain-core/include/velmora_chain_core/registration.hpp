#pragma once
// Single JSON-RPC requests to a People-chain node over HTTPS POST: the endpoint family (one
// node, named by the caller) and the chain-keyed family (the chain's endpoint list). Every
// request has a 30-second deadline; every failure is a message text.
// Thread: any thread; no state is shared between calls. Secrets: none (extrinsics arrive
// signed). Each call first fails with the walk's "all RPC endpoints failed for registration"
// when no endpoint delivers a body, then with "parse {what}: {}" when the body is not JSON.
// One of three `registration` modules: velmora_encoding::registration (signed payloads and
// call arguments, no I/O), velmora_chain_core::registration (single People-chain JSON-RPC
// requests) and velmora_chain::registration (the attest extrinsic and provisioning).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_chain_core/chain.hpp"
#include "velmora_encoding/runtime_version.hpp"

namespace velmora_chain_core::registration {

template <class T>
using Result = std::expected<T, std::string>;
using Hash = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

using RuntimeVersion = velmora_encoding::RuntimeVersion;

inline constexpr const char* kAllEndpointsFailed = "all RPC endpoints failed for registration";

// Tries the endpoints in order; the first that delivers a UTF-8 body decides, whatever its
// status.
Result<std::string> http_rpc(const std::vector<std::string>& endpoints, std::string_view body);

// The chain-keyed family's endpoints: PaseoPeopleNext's list, none for every other chain.
std::vector<std::string> registration_endpoints(ChainId chain);

// ---- endpoint family
// Returns: the transaction hash. Errors: "extrinsic submission failed: {error member}" (any
// error member, null included), "no result hash in submit response", "invalid hex in tx hash:
// {}", "tx hash wrong length: {}".
Result<Hash> submit_extrinsic_at(std::string_view endpoint, std::string_view extrinsic_hex);
// Errors: "no result in getBlockHash", "invalid hex in genesis block hash", "genesis hash
// wrong length: {}".
Result<Hash> query_genesis_hash_at(std::string_view endpoint);
// Returns: the metadata bytes undecoded. Errors: "no result in getMetadata", "invalid hex in
// metadata".
Result<Bytes> query_raw_metadata_at(std::string_view endpoint);
// `account` is sent as given (an SS58 address). Errors: "no result in accountNextIndex" (an
// error reply among them), "nonce does not fit 32 bits: {}".
Result<std::uint32_t> query_account_nonce_at(std::string_view endpoint, std::string_view account);
// Errors: "no result in getRuntimeVersion", "no specVersion", "no transactionVersion", "{field}
// does not fit 32 bits: {}".
Result<RuntimeVersion> query_runtime_version_at(std::string_view endpoint);
// The same nonce query with the key as an SS58 address of prefix 42.
Result<std::uint32_t> query_account_nonce_at_pubkey(std::string_view endpoint,
                                                    const std::array<std::uint8_t, 32>& public_key);

// ---- chain-keyed family
// The value's text as the node gave it (strings unchanged, other values as compact JSON); none
// when the node has no value. A JSON-RPC error reply is an error, not "no value".
// Errors: "JSON-RPC error from node: {}", and the walk's and parse failures.
Result<std::optional<std::string>> query_storage(std::string_view key_hex, ChainId chain);
// Returns: the hash of block `block`, or of the best block. Errors: "no result in
// getBlockHash", "invalid hex in block hash", "block hash wrong length: {}".
Result<Hash> query_block_hash(std::optional<std::uint64_t> block, ChainId chain);
// The node's transaction hash text (not checked to be hex). Errors: as submit_extrinsic_at's
// first two.
Result<std::string> submit_extrinsic(std::string_view extrinsic_hex, ChainId chain);
// As the endpoint family's; a chain other than PaseoPeopleNext fails at once with "no HTTP
// endpoint for chain {name}" (query_account_nonce instead meets an empty endpoint list).
Result<Bytes> query_raw_metadata(ChainId chain);
Result<std::uint32_t> query_account_nonce(std::string_view account, ChainId chain);
Result<RuntimeVersion> query_runtime_version(ChainId chain);

}  // namespace velmora_chain_core::registration
