#pragma once
// The process-wide statement-store client: one sr25519 signing key (a persisted peer key or a
// caller's key pair), statement signing and submission, and a background subscription thread
// per initialisation that follows a node, drops statements it has seen and hands the rest to
// the statement hook.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace velmora_chain::statement_store::client {

using velmora_encoding::statement_store::Statement;
using Topic = std::array<std::uint8_t, 32>;
using Hash = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kLogTarget = "velmora_chain::statement_store::client";
inline constexpr const char* kPeerKeyFile = "peer_key";

// The given directory as it stands, else $HOME/.cobrel, else /tmp/.cobrel.
std::filesystem::path resolve_key_dir(const std::optional<std::filesystem::path>& given);

// Loads the peer key of the key directory, or makes and saves a new one, installs it and starts
// a subscription thread. Fails (and installs nothing) when an existing key file cannot be read
// or a new key cannot be saved: a key that would change at every start is never used silently.
std::expected<void, std::string> init(
    const std::optional<std::filesystem::path>& key_dir = std::nullopt);
std::expected<void, std::string> init_with_options(
    const std::optional<std::filesystem::path>& key_dir);
// Installs the caller's key pair (no file is read or written). Never fails.
void init_with_keypair(const std::optional<std::filesystem::path>& key_dir,
                       velmora_sr25519::Keypair keypair);
void init_with_keypair_and_topics(const std::optional<std::filesystem::path>& key_dir,
                                  velmora_sr25519::Keypair keypair,
                                  std::optional<std::vector<Topic>> topics);
void init_store_state(std::filesystem::path key_dir, velmora_sr25519::Keypair keypair,
                      std::optional<std::vector<Topic>> topics);

std::optional<std::array<std::uint8_t, 32>> public_key_bytes();
std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 64>>, std::string>
sign_payload(std::span<const std::uint8_t> payload);
// Signs one statement (expiry dialect, expiring in an hour) on the topic of `topic` and submits
// it. `label` is not used.
std::expected<void, std::string> submit(std::string_view label, std::string_view topic,
                                        std::span<const std::uint8_t> data, std::uint32_t priority);

// The statement hook: called on the subscription thread with each new statement, one call at a
// time. A statement carries a signer only when its signature verified. An empty function
// removes it. Returns once no call of an earlier hook is still running (at once when called
// from inside the hook, which may replace itself).
using StatementHook = std::function<void(Statement)>;
void set_on_statement(StatementHook hook);

std::uint64_t subscription_epoch();
bool subscription_ready();

}  // namespace velmora_chain::statement_store::client
