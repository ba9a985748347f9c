#pragma once
// The process-wide statement-store client: one sr25519 signing key (a persisted peer key or a
// caller's key pair), statement signing and submission, and a background subscription thread
// per initialisation that follows a node, drops statements it has seen and hands the rest to
// the statement hook.
//
// Thread: every function may be called from any thread; the key and settings sit behind one
// process-wide mutex. Each init stops the previous subscription thread (it ends at its next
// read) and starts a new one, which retries the endpoints with back-off until the next init.
// Secrets: the signing key lives in process state (its secret in a wiping buffer) until the next
// init replaces (and wipes) it; the last one installed lives until the process ends. The peer
// key file holds the 32-byte mini secret, mode 0600 (a missing directory is made 0700), replaced
// atomically.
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

// The given directory as it stands, else $HOME/.cobrel, else /tmp/.cobrel. Touches no file.
std::filesystem::path resolve_key_dir(const std::optional<std::filesystem::path>& given);

// Loads the peer key of the key directory, or makes and saves a new one, installs it and starts
// a subscription thread. Fails (and installs nothing) when an existing key file cannot be read
// or a new key cannot be saved: a key that would change at every start is never used silently.
// A file of the wrong size is replaced by a new key (with a warning). The file must be a
// regular file of this user with no group or other access bits; it is opened without following
// a symbolic link. A new key is written 0600 through a temporary file renamed over the old one.
// Errors: "failed to read peer key {path}: {reason}", "failed to save peer key {path}: {reason}".
std::expected<void, std::string> init(
    const std::optional<std::filesystem::path>& key_dir = std::nullopt);
// The same as init. The name is the one the interface's callers use; no option beyond the key
// directory exists.
std::expected<void, std::string> init_with_options(
    const std::optional<std::filesystem::path>& key_dir);
// Installs the caller's key pair (no file is read or written). Never fails.
void init_with_keypair(const std::optional<std::filesystem::path>& key_dir,
                       velmora_sr25519::Keypair keypair);
// The same, and the subscription asks only for statements on `topics` (nullopt: all).
void init_with_keypair_and_topics(const std::optional<std::filesystem::path>& key_dir,
                                  velmora_sr25519::Keypair keypair,
                                  std::optional<std::vector<Topic>> topics);
// The step every init ends with: installs the state as given (`key_dir` is kept, not resolved)
// and starts the subscription thread. Aborts the process if no thread can be started.
void init_store_state(std::filesystem::path key_dir, velmora_sr25519::Keypair keypair,
                      std::optional<std::vector<Topic>> topics);

// Returns: the installed key's public key, or nullopt before any init.
std::optional<std::array<std::uint8_t, 32>> public_key_bytes();
// Returns: (public key, sr25519 signature with context "substrate") by the installed key.
// Errors: "statement store not initialized".
std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 64>>, std::string>
sign_payload(std::span<const std::uint8_t> payload);
// Signs one statement (expiry dialect, expiring in an hour) on the topic of `topic` and submits
// it. `label` is not used. The topic is string_to_topic(topic); priority is the low 32 bits of
// the expiry field. Blocks for the submit's round trip (the transport's deadlines).
// Errors: "statement store not initialized", the encoder's, and the transport's submit message.
std::expected<void, std::string> submit(std::string_view label, std::string_view topic,
                                        std::span<const std::uint8_t> data, std::uint32_t priority);

// The statement hook: called on the subscription thread with each new statement, one call at a
// time. A statement carries a signer only when its signature verified. An empty function
// removes it. Returns once no call of an earlier hook is still running (at once when called
// from inside the hook, which may replace itself).
using StatementHook = std::function<void(Statement)>;
void set_on_statement(StatementHook hook);

// Returns: how many subscription threads have been started in this process (one per init).
std::uint64_t subscription_epoch();
// Returns: whether a subscription is live: set when the newest thread's subscribe is answered,
// cleared when any subscription thread loses its connection, retries or stops.
bool subscription_ready();

}  // namespace velmora_chain::statement_store::client
