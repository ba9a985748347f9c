#pragma once
// Read-only access to the two credential-store entries of the wallet. Every failure of the store
// (no session bus, no Secret Service, a locked item, a time-out) reads as an absent entry.
// Errors: none are reported: absence is the only failure a caller sees.
// Thread: the stores here may be read from several threads (the in-memory one locks; each
// Secret Service read runs on its own worker). Secrets: every secret read comes back in a wiping
// buffer owned by the caller; nothing is cached.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velmora_secret/secret.hpp"

namespace velmora_wallet {

// The phone-paired session restored from the "paired-session" entry.
struct PairedSession {
    std::string address;
    velmora_secret::SecretArray<16> session_key;
    std::array<std::uint8_t, 32> identity_pubkey{};
    std::array<std::uint8_t, 65> p256_pubkey{};
    std::string display_name;  // empty when the entry has none
};

namespace keystore {

// The wallet's service identifier in the credential store.
inline constexpr std::string_view kService = "io.velmora.cobrel.app";
inline constexpr std::string_view kMasterMnemonicEntry = "master-mnemonic";
inline constexpr std::string_view kPairedSessionEntry = "paired-session";
// Log target of the store lookups.
inline constexpr std::string_view kLogTarget = "velmora_wallet::keystore";

// A credential store addressed by service and entry name.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Returns: the entry's secret, or nullopt when it is absent or cannot be read for any reason.
    virtual std::optional<velmora_secret::SecretBytes> read(std::string_view service,
                                                            std::string_view entry) = 0;
    // Returns: each entry's secret (or nullopt), in the order given. A store whose reads wait on
    // another process does them together, under one deadline; this default reads them in turn.
    virtual std::vector<std::optional<velmora_secret::SecretBytes>> read_many(
        std::string_view service, std::span<const std::string_view> entries);
};

// Entries held in memory (tests, and callers that keep no OS store).
class InMemoryCredentialStore : public CredentialStore {
  public:
    // Stores (or replaces) a copy of the secret in a wiping buffer.
    void put(std::string_view service, std::string_view entry, std::string_view secret);
    // Forgets the entry (wiping its secret); absent entries are ignored.
    void remove(std::string_view service, std::string_view entry);
    std::optional<velmora_secret::SecretBytes> read(std::string_view service,
                                                    std::string_view entry) override;

  private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, velmora_secret::SecretBytes> entries_;
};

// The desktop's Secret Service (D-Bus, through libsecret). Items are found by the attributes
// "service" and "username" (the entry name), whatever schema stored them. Each read has a
// deadline; a locked item is never unlocked (that could prompt) and reads as absent.
class SecretServiceStore : public CredentialStore {
  public:
    static constexpr std::chrono::milliseconds kDefaultDeadline{3000};
    explicit SecretServiceStore(std::chrono::milliseconds deadline = kDefaultDeadline)
        : deadline_(deadline) {}
    std::optional<velmora_secret::SecretBytes> read(std::string_view service,
                                                    std::string_view entry) override;
    // All entries on one worker with one session: a service that never answers costs one
    // deadline, not one per entry.
    std::vector<std::optional<velmora_secret::SecretBytes>> read_many(
        std::string_view service, std::span<const std::string_view> entries) override;

  private:
    std::chrono::milliseconds deadline_;
};

// Returns: the process's store: the Secret Service with the default deadline, made on first use
// (thread-safely).
CredentialStore& default_store();

// Returns: the paired-session record, or nullopt: "address" a string; "session_key",
// "identity_pubkey" and "p256_pubkey" strings of unprefixed hex (either case) of exactly 16, 32
// and 65 bytes; "display_name" taken when it is a string. Other keys are ignored.
std::optional<PairedSession> parse_paired_blob(const nlohmann::json& value);

// What a wallet restores from the store: whether the master mnemonic can be read (the secret is
// wiped as soon as it arrives) and the paired session, both read together (read_many).
struct StoredWallet {
    bool has_mnemonic = false;
    std::optional<PairedSession> paired;
};
// Returns: what the store holds. Never fails: an unreadable store gives {false, nullopt}.
// Blocks at most the store's deadline.
StoredWallet load_stored_wallet(CredentialStore& store);

// Returns: whether the master-mnemonic entry can be read. The secret is wiped as soon as it
// arrives.
bool has_mnemonic(CredentialStore& store);
// Returns: the paired session of the store, or nullopt (absent, unreadable, not JSON,
// malformed).
std::optional<PairedSession> load_paired_data(CredentialStore& store);

// Returns: the same two answers from default_store().
namespace desktop {
bool has_mnemonic();
std::optional<PairedSession> load_paired_data();
}  // namespace desktop

}  // namespace keystore
}  // namespace velmora_wallet
