/*
 * Turns raw runtime metadata bytes into a compact per-pallet summary and keeps the latest one
 * behind a reader-writer lock for lookups. parse_metadata decodes with decode_runtime_metadata. It
 * then copies pallet names and indices, storage names with their hashers, call variants taken from
 * the type registry, view functions, runtime API names and the selected transaction extensions.
 * load parses outside the lock and takes the exclusive lock only to swap the result in. Each query
 * takes a shared lock and returns a copied value, or nullopt when nothing is loaded or no name
 * matches.
 */
#include "velmora_substrate/metadata_cache.hpp"

#include <algorithm>
#include <mutex>

#include "velmora_substrate/runtime_metadata.hpp"

namespace velmora_substrate {

namespace {

// Before metadata version 16 the flat extension list is used in its own order. From 16 on, each
// extension version lists indices into that flat list. Example: versions {0: [0,1], 4: [2]} give
// just extension 2, and {0: [0], 3: [1,0]} give extensions 1 then 0.
std::vector<TransactionExtensionInfo> extensions_of(const RuntimeMetadata& md) {
    std::vector<TransactionExtensionInfo> out;
    if (md.version < 16) {
        for (const auto& ext : md.extensions)
            out.push_back({ext.identifier});
        return out;
    }
    // Extension version 4 when present, else the greatest version listed.
    const std::vector<std::uint32_t>* chosen = nullptr;
    // Starting at -1 lets the first listed version be taken even when its key is 0.
    int chosen_key = -1;
    for (const auto& [key, indices] : md.extensions_by_version) {
        if (key == 4) {
            chosen = &indices;
            break;
        }
        if (static_cast<int>(key) > chosen_key) {
            chosen_key = key;
            chosen = &indices;
        }
    }
    // A v16 blob listing no extension versions yields an empty list; it does not fall back to the
    // flat list.
    if (chosen == nullptr) return out;
    for (auto index : *chosen) {
        // Indices past the end of the flat list are dropped silently.
        if (index < md.extensions.size()) out.push_back({md.extensions[index].identifier});
    }
    return out;
}

}  // namespace

std::expected<ParsedMetadata, error::Error> parse_metadata(std::span<const std::uint8_t> bytes,
                                                           std::uint32_t spec_version) {
    auto decoded = decode_runtime_metadata(bytes);
    // The decoder's message is wrapped as an rpc error, so callers see one error type.
    if (!decoded) return std::unexpected(error::Error::rpc(decoded.error()));
    const RuntimeMetadata& md = *decoded;
    ParsedMetadata parsed;
    parsed.spec_version = spec_version;
    parsed.pallets.reserve(md.pallets.size());
    for (const auto& p : md.pallets) {
        PalletInfo info;
        info.name = p.name;
        info.index = p.index;
        for (const auto& item : p.storage) {
            StorageEntryInfo entry{item.name, {}};
            for (auto h : item.hashers) {
                // The decoder only admits 0..6, each of which translates.
                entry.hashers.push_back(
                    storage_hasher_from_metadata(h).value_or(StorageKeyHasher::Identity));
            }
            info.storage_entries.push_back(std::move(entry));
        }
        // Calls are filled only when the call type id lies inside the registry and names a variant
        // type. The id is used as a position in the registry vector, not matched against each
        // entry's id field. A missing or out-of-range id leaves the pallet with no calls.
        if (p.call_type && *p.call_type < md.registry.types.size()) {
            const auto& type = md.registry.types[*p.call_type];
            if (type.kind == TypeKind::Variant) {
                for (const auto& v : type.variants)
                    info.calls.push_back({v.name, v.index});
            }
        }
        for (const auto& f : p.view_functions)
            info.view_functions.push_back({f.name, f.id});
        parsed.pallets.push_back(std::move(info));
    }
    parsed.runtime_api_names = md.api_names;
    parsed.transaction_extensions = extensions_of(md);
    return parsed;
}

std::expected<void, error::Error> MetadataCache::load(std::span<const std::uint8_t> bytes,
                                                      std::uint32_t spec_version) {
    // A parse failure returns before the lock is taken, so the previously loaded summary stays in
    // place.
    auto parsed = parse_metadata(bytes, spec_version);
    if (!parsed) return std::unexpected(parsed.error());
    std::unique_lock lock(mutex_);
    parsed_ = std::move(*parsed);
    return {};
}

// Linear search by name that returns a pointer into parsed_. It takes no lock itself, so callers
// must already hold mutex_ and use the pointer only while holding it. With duplicate names the
// first pallet wins.
const PalletInfo* MetadataCache::find(std::string_view pallet) const {
    if (!parsed_) return nullptr;
    for (const auto& p : parsed_->pallets) {
        if (p.name == pallet) return &p;
    }
    return nullptr;
}

std::optional<std::uint32_t> MetadataCache::spec_version() const {
    std::shared_lock lock(mutex_);
    if (!parsed_) return std::nullopt;
    return parsed_->spec_version;
}

std::optional<PalletInfo> MetadataCache::pallet_by_name(std::string_view pallet) const {
    std::shared_lock lock(mutex_);
    // The pallet is copied while the shared lock is still held, because a later load replaces
    // parsed_ and would leave the pointer dangling.
    if (const auto* p = find(pallet)) return *p;
    return std::nullopt;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> MetadataCache::call_index(
    std::string_view pallet, std::string_view call) const {
    std::shared_lock lock(mutex_);
    const auto* p = find(pallet);
    if (p == nullptr) return std::nullopt;
    for (const auto& c : p->calls) {
        // The pair is (pallet index, call variant index), and the first call with a matching name
        // wins.
        if (c.name == call) return std::make_pair(p->index, c.call_index);
    }
    return std::nullopt;
}

std::optional<StorageEntryInfo> MetadataCache::storage_entry(std::string_view pallet,
                                                             std::string_view item) const {
    std::shared_lock lock(mutex_);
    const auto* p = find(pallet);
    if (p == nullptr) return std::nullopt;
    for (const auto& e : p->storage_entries) {
        if (e.name == item) return e;
    }
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> MetadataCache::view_function_id(
    std::string_view pallet, std::string_view function) const {
    std::shared_lock lock(mutex_);
    const auto* p = find(pallet);
    if (p == nullptr) return std::nullopt;
    for (const auto& f : p->view_functions) {
        if (f.name == function) return f.id;
    }
    return std::nullopt;
}

std::optional<std::vector<TransactionExtensionInfo>> MetadataCache::transaction_extensions() const {
    std::shared_lock lock(mutex_);
    if (!parsed_) return std::nullopt;
    return parsed_->transaction_extensions;
}

}  // namespace velmora_substrate
