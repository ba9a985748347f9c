#include "velmora_wallet/keystore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "velmora_jsonrpc/jsonrpc.hpp"
#include "velmora_log/log.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_wallet::keystore {
namespace {

using velmora_secret::SecretBytes;

// Unprefixed hex of exactly N bytes, digits of either case, into `out`. The decoder takes a
// "0x" prefix, which this record never has, so a prefixed text is refused before it is asked.
// The decoded copy may be the session key: it is wiped whatever the outcome.
template <std::size_t N>
bool decode_hex_exact(std::string_view text, std::span<std::uint8_t, N> out) {
    if (text.size() != 2 * N || text.starts_with("0x")) return false;
    auto bytes = velmora_text::hex_decode(text);
    if (!bytes) return false;
    velmora_secret::WipeOnExit wipe_bytes(*bytes);
    if (bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Overwrites a string member in place (the session key's hex) before the JSON value dies.
void wipe_string_member(nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return;
    auto& text = it->get_ref<std::string&>();
    velmora_secret::wipe(text.data(), text.size());
}

}  // namespace

void InMemoryCredentialStore::put(std::string_view service, std::string_view entry,
                                  std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(
        {std::string(service), std::string(entry)},
        SecretBytes(
            std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())));
}

void InMemoryCredentialStore::remove(std::string_view service, std::string_view entry) {
    std::lock_guard lock(mutex_);
    entries_.erase({std::string(service), std::string(entry)});
}

std::optional<SecretBytes> InMemoryCredentialStore::read(std::string_view service,
                                                         std::string_view entry) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(entry)});
    if (it == entries_.end()) return std::nullopt;
    return it->second.clone();
}

std::optional<PairedSession> parse_paired_blob(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    PairedSession session;
    const std::string* address = string_member(value, "address");
    if (address == nullptr) return std::nullopt;
    session.address = *address;
    const std::string* session_key = string_member(value, "session_key");
    if (session_key == nullptr || !decode_hex_exact(*session_key, session.session_key.span())) {
        return std::nullopt;
    }
    const std::string* identity = string_member(value, "identity_pubkey");
    if (identity == nullptr ||
        !decode_hex_exact(*identity, std::span<std::uint8_t, 32>(session.identity_pubkey))) {
        return std::nullopt;
    }
    const std::string* p256 = string_member(value, "p256_pubkey");
    if (p256 == nullptr ||
        !decode_hex_exact(*p256, std::span<std::uint8_t, 65>(session.p256_pubkey))) {
        return std::nullopt;
    }
    if (const std::string* name = string_member(value, "display_name")) {
        session.display_name = *name;
    }
    return session;
}

bool has_mnemonic(CredentialStore& store) {
    // Only existence matters: the secret is wiped here, as soon as it has arrived.
    return store.read(kService, kMasterMnemonicEntry).has_value();
}

namespace {

std::optional<PairedSession> paired_from_secret(
    const std::optional<velmora_secret::SecretBytes>& secret) {
    if (!secret) return std::nullopt;
    // The entry is read in place with bounded nesting (its copies wiped when the reader dies),
    // and only its string members of the record's names go into the value checked below.
    velmora_jsonrpc::Reader reader{velmora_jsonrpc::Reader::ForSecrets{}};
    const auto bytes = secret->span();
    if (!reader.read({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
        velmora_log::warn(kLogTarget, "paired-session entry is not JSON");
        return std::nullopt;
    }
    auto value = nlohmann::json::array();
    if (const auto root = reader.root(); root->is_object()) {
        value = nlohmann::json::object();
        for (const char* key :
             {"address", "session_key", "identity_pubkey", "p256_pubkey", "display_name"}) {
            if (auto member = root->member(key); member && member->string())
                value[key] = std::string(*member->string());
        }
    }
    auto session = parse_paired_blob(value);
    if (value.is_object()) wipe_string_member(value, "session_key");
    if (!session) velmora_log::warn(kLogTarget, "paired-session entry is malformed");
    return session;
}

}  // namespace

std::vector<std::optional<velmora_secret::SecretBytes>> CredentialStore::read_many(
    std::string_view service, std::span<const std::string_view> entries) {
    std::vector<std::optional<velmora_secret::SecretBytes>> out;
    out.reserve(entries.size());
    for (auto entry : entries)
        out.push_back(read(service, entry));
    return out;
}

std::optional<PairedSession> load_paired_data(CredentialStore& store) {
    return paired_from_secret(store.read(kService, kPairedSessionEntry));
}

StoredWallet load_stored_wallet(CredentialStore& store) {
    const std::string_view entries[] = {kMasterMnemonicEntry, kPairedSessionEntry};
    auto secrets = store.read_many(kService, entries);
    StoredWallet out;
    out.has_mnemonic = secrets.size() > 0 && secrets[0].has_value();
    if (secrets.size() > 0) secrets[0].reset();  // only existence matters: wiped at once
    if (secrets.size() > 1) out.paired = paired_from_secret(secrets[1]);
    return out;
}

CredentialStore& default_store() {
    static SecretServiceStore store;
    return store;
}

namespace desktop {
bool has_mnemonic() {
    return keystore::has_mnemonic(default_store());
}
std::optional<PairedSession> load_paired_data() {
    return keystore::load_paired_data(default_store());
}
}  // namespace desktop

}  // namespace velmora_wallet::keystore
