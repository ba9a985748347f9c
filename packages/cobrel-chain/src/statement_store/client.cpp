/*
 * Keeps the process-wide statement-store identity and submits signed statements. The init calls
 * take a keypair from the caller or from a peer key file in a key directory, generating and saving
 * one when the file is missing or has the wrong size. Each then passes it to init_store_state,
 * which replaces the state under a mutex and starts a subscription. Every later call checks that
 * state under the same mutex and fails or returns nothing when it is unset. reset stops the
 * subscription and clears the state.
 */
#include "velmora_chain/statement_store/client.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "key_file.hpp"
#include "subscription.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_log/log.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::statement_store::client {
namespace {

using velmora_text::fmt;

namespace fs = std::filesystem;
namespace ss = velmora_encoding::statement_store;

// The running flag is shared with the subscription started for this state; setting it false asks
// that subscription to stop.
struct StoreState {
    fs::path key_dir;
    std::optional<std::vector<Topic>> topic_filter;
    std::shared_ptr<std::atomic<bool>> running;
    velmora_sr25519::Keypair keypair;
};

// Process-wide state lives until the process ends and is never destroyed: detached
// subscription threads may still use it while static destructors run at exit.
std::mutex store_mutex;
std::optional<StoreState>& store = *new std::optional<StoreState>();

// A clock set before the epoch yields 0 rather than wrapping into a huge unsigned value.
std::uint64_t unix_seconds_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

// A given directory wins; otherwise "$HOME/.cobrel", or "/tmp/.cobrel" when HOME is unset.
fs::path resolve_key_dir(const std::optional<fs::path>& given) {
    if (given) return *given;
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fs::path("/tmp") / ".cobrel";
    return fs::path(home) / ".cobrel";
}

std::expected<void, std::string> init(const std::optional<fs::path>& key_dir) {
    return init_with_options(key_dir);
}

std::expected<void, std::string> init_with_options(const std::optional<fs::path>& given) {
    const fs::path dir = resolve_key_dir(given);
    const fs::path path = dir / kPeerKeyFile;
    velmora_secret::SecretArray<32> mini;
    // The outcome tells a loaded key from one to regenerate; an error means the file could not be
    // read at all.
    auto read = key_file::read_key(path, mini);
    if (!read) {
        // Never replace a key we could not read (or may not trust): it may be perfectly good.
        return std::unexpected(fmt("failed to read peer key {}: {}", path.string(), read.error()));
    }
    std::optional<velmora_sr25519::Keypair> keypair;
    if (*read == key_file::KeyRead::Loaded) {
        keypair.emplace(velmora_sr25519::Keypair::from_mini_secret(mini.span()));
        velmora_log::info(kLogTarget, fmt("[ss] loaded peer key from {}", path.string()));
    } else {
        if (*read == key_file::KeyRead::WrongSize)
            velmora_log::warn(kLogTarget, "[ss] invalid peer_key file, regenerating");
        velmora_secret::random_bytes(mini.span());
        keypair.emplace(velmora_sr25519::Keypair::from_mini_secret(mini.span()));
        // When saving fails, the new key is dropped and the store is left as it was, so no unsaved
        // identity gets used.
        if (auto saved = key_file::save_key(dir, path, mini); !saved) {
            velmora_log::warn(kLogTarget, fmt("[ss] failed to save peer key: {}", saved.error()));
            return std::unexpected(
                fmt("failed to save peer key {}: {}", path.string(), saved.error()));
        }
        velmora_log::info(kLogTarget,
                          fmt("[ss] generated and saved new peer key to {}", path.string()));
    }
    velmora_log::info(kLogTarget, "[ss] using persisted peer key");
    init_store_state(dir, std::move(*keypair), std::nullopt);
    return {};
}

void init_with_keypair(const std::optional<fs::path>& key_dir, velmora_sr25519::Keypair keypair) {
    init_with_keypair_and_topics(key_dir, std::move(keypair), std::nullopt);
}

void init_with_keypair_and_topics(const std::optional<fs::path>& key_dir,
                                  velmora_sr25519::Keypair keypair,
                                  std::optional<std::vector<Topic>> topics) {
    auto dir = resolve_key_dir(key_dir);
    velmora_log::info(kLogTarget, "[ss] using caller-provided statement-store keypair");
    init_store_state(std::move(dir), std::move(keypair), std::move(topics));
}

// Any earlier state's subscription is told to stop before the new state replaces it, so at most
// one keeps running under its flag.
void init_store_state(fs::path key_dir, velmora_sr25519::Keypair keypair,
                      std::optional<std::vector<Topic>> topics) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    const auto pub = keypair.public_key();
    {
        std::lock_guard lock(store_mutex);
        if (store) store->running->store(false);
        // The topics are copied here because the original is moved into the subscription below.
        store.emplace(StoreState{std::move(key_dir), topics, running, std::move(keypair)});
    }
    // Started after the lock is released, so the subscription never runs while the store mutex is
    // held.
    start_subscription(std::move(topics), std::move(running));
    velmora_log::info(kLogTarget, fmt("[ss] statement store initialized (pubkey={}...)",
                                      velmora_text::hex_prefixed(std::span(pub).first(4))));
}

// Safe to call when nothing was initialised; it then only leaves the state empty.
void reset() {
    std::lock_guard lock(store_mutex);
    if (store) store->running->store(false);
    store.reset();
}

std::optional<std::array<std::uint8_t, 32>> public_key_bytes() {
    std::lock_guard lock(store_mutex);
    if (!store) return std::nullopt;
    return store->keypair.public_key();
}

std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 64>>, std::string>
sign_payload(std::span<const std::uint8_t> payload) {
    std::lock_guard lock(store_mutex);
    if (!store) return std::unexpected("statement store not initialized");
    // The public key is returned with the signature so the caller can attach the signer without
    // another lookup.
    return std::pair{store->keypair.public_key(), store->keypair.sign(payload, "substrate")};
}

std::expected<void, std::string> submit(std::string_view, std::string_view topic_text,
                                        std::span<const std::uint8_t> data,
                                        std::uint32_t priority) {
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(store_mutex);
        if (!store) return std::unexpected("statement store not initialized");
        const Topic topic = ss::string_to_topic(topic_text);
        // The high 32 bits hold an expiry one hour ahead and the low 32 bits the priority: now =
        // 100 and priority 5 give (3700 << 32) | 5.
        const std::uint64_t expiry = ((unix_seconds_now() + 3600) << 32) | priority;
        // The statement carries a single topic, the one derived from the topic text.
        const Topic topics[1] = {topic};
        const auto& kp = store->keypair;
        auto encoded = ss::encode_statement_with_expiry(
            std::nullopt, topic, expiry, topics, data, kp.public_key(),
            [&kp](std::span<const std::uint8_t> payload) { return kp.sign(payload, "substrate"); });
        if (!encoded) return std::unexpected(encoded.error());
        bytes = std::move(*encoded);
    }
    // The encoded bytes are sent after the lock is released, so a slow RPC never blocks signing or
    // re-initialisation.
    if (auto sent = transport::rpc_submit(bytes); !sent)
        return std::unexpected(sent.error().message());
    return {};
}

}  // namespace velmora_chain::statement_store::client
