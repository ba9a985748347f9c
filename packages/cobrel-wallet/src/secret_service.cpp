// Secret Service lookups through libsecret. The blocking libsecret calls run on a worker thread
// with a GCancellable; the caller waits until the deadline, then cancels and reads "absent".
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_wallet/keystore.hpp"

namespace velmora_wallet::keystore {
namespace {

using velmora_secret::SecretBytes;

// What the worker and the waiting caller share; whoever finishes last frees it.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // Per entry: the secret, and why nothing was read (empty when the entry does not exist).
    std::vector<std::optional<SecretBytes>> secrets;
    std::vector<std::string> failures;
    GCancellable* cancellable = g_cancellable_new();
    ~Lookup() { g_object_unref(cancellable); }
};

std::string describe(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return text;
}

// Runs on the worker thread. Returns the secret, or nullopt with `failure` set (or left empty
// when no item matches).
std::optional<SecretBytes> read_item(SecretService* secret_service, const std::string& service,
                                     const std::string& entry, GCancellable* cancellable,
                                     std::string& failure) {
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("username"),
                        const_cast<char*>(entry.c_str()));
    // SECRET_SEARCH_ALL without UNLOCK: locked items are listed but never unlocked, so no prompt
    // can appear and hold the lookup.
    GList* items = secret_service_search_sync(secret_service, nullptr, attributes,
                                              SECRET_SEARCH_ALL, cancellable, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        failure = "search failed: " + describe(error);
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    SecretItem* unlocked = nullptr;
    bool any_locked = false;
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (secret_item_get_locked(item)) {
            any_locked = true;
        } else if (unlocked == nullptr) {
            unlocked = item;
        }
    }
    std::optional<SecretBytes> result;
    if (unlocked == nullptr) {
        if (any_locked) failure = "item is locked";
    } else if (!secret_item_load_secret_sync(unlocked, cancellable, &error)) {
        failure = "reading the secret failed: " + describe(error);
    } else if (SecretValue* value = secret_item_get_secret(unlocked)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result.emplace(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
        // The item caches this same value; wipe it in place so no copy outlives ours.
        velmora_secret::wipe(const_cast<gchar*>(bytes), length);
        secret_value_unref(value);
    } else {
        failure = "item has no secret";
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

// Runs on the worker thread: one session for every entry.
void read_items(const std::string& service, const std::vector<std::string>& entries,
                Lookup& lookup) {
    std::vector<std::optional<SecretBytes>> secrets(entries.size());
    std::vector<std::string> failures(entries.size());
    GError* error = nullptr;
    SecretService* secret_service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, lookup.cancellable, &error);
    if (secret_service == nullptr) {
        const std::string why = "no Secret Service: " + describe(error);
        for (auto& f : failures)
            f = why;
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i)
            secrets[i] =
                read_item(secret_service, service, entries[i], lookup.cancellable, failures[i]);
        g_object_unref(secret_service);
    }
    std::lock_guard lock(lookup.mutex);
    lookup.secrets = std::move(secrets);
    lookup.failures = std::move(failures);
    lookup.done = true;
    lookup.done_cv.notify_all();
}

std::string joined(std::span<const std::string_view> entries) {
    std::string out;
    for (auto e : entries)
        out += (out.empty() ? "" : ", ") + std::string(e);
    return out;
}

}  // namespace

std::optional<SecretBytes> SecretServiceStore::read(std::string_view service,
                                                    std::string_view entry) {
    const std::string_view entries[] = {entry};
    return std::move(read_many(service, entries)[0]);
}

std::vector<std::optional<SecretBytes>> SecretServiceStore::read_many(
    std::string_view service, std::span<const std::string_view> entries) {
    std::vector<std::optional<SecretBytes>> absent(entries.size());
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, service = std::string(service),
                     names = std::vector<std::string>(entries.begin(), entries.end())] {
            read_items(service, names, *lookup);
        }).detach();
    } catch (const std::exception& e) {
        velmora_log::warn(kLogTarget, std::string("credential store lookup not started (") +
                                          e.what() + "); treated as absent");
        return absent;
    }

    std::unique_lock lock(lookup->mutex);
    if (!lookup->done_cv.wait_for(lock, deadline_, [&] { return lookup->done; })) {
        // The worker finishes on its own once cancelled and frees what it holds.
        g_cancellable_cancel(lookup->cancellable);
        velmora_log::warn(kLogTarget, "credential store lookup of " + joined(entries) +
                                          " timed out after " + std::to_string(deadline_.count()) +
                                          " ms; treated as absent");
        return absent;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!lookup->failures[i].empty()) {
            velmora_log::warn(kLogTarget, "credential store entry " + std::string(entries[i]) +
                                              " unavailable (" + lookup->failures[i] +
                                              "); treated as absent");
        }
    }
    return std::move(lookup->secrets);
}

}  // namespace velmora_wallet::keystore
