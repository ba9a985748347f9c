#pragma once
// Lookup tables built from a chain's runtime metadata, behind a reader-writer lock. A load
// decodes and reduces everything first and swaps the finished tables in under the write lock,
// so readers never see a half-built table and a failed load changes nothing.
// Thread: every member may be called from any thread. Secrets: none.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_substrate/error.hpp"
#include "velmora_substrate/storage_keys.hpp"

namespace velmora_substrate {

struct StorageEntryInfo {
    std::string name;
    std::vector<StorageKeyHasher> hashers;  // in key order; empty for a plain item
};

struct CallInfo {
    std::string name;
    std::uint8_t call_index = 0;
};

struct ViewFunctionInfo {
    std::string name;
    std::array<std::uint8_t, 32> id{};
};

struct PalletInfo {
    std::string name;
    std::uint8_t index = 0;
    std::vector<StorageEntryInfo> storage_entries;
    std::vector<CallInfo> calls;
    std::vector<ViewFunctionInfo> view_functions;
};

struct TransactionExtensionInfo {
    std::string identifier;
};

struct ParsedMetadata {
    std::vector<PalletInfo> pallets;
    std::optional<std::vector<std::string>> runtime_api_names;  // absent for V14
    std::vector<TransactionExtensionInfo> transaction_extensions;
    std::uint32_t spec_version = 0;
};

// Decodes prefixed metadata bytes and reduces them to the tables the cache keeps.
// Returns: the tables, recorded under `spec_version`.
// Errors: kind Rpc with the metadata decoder's text.
std::expected<ParsedMetadata, error::Error> parse_metadata(std::span<const std::uint8_t> bytes,
                                                           std::uint32_t spec_version);

class MetadataCache {
  public:
    // Replaces the tables with those of `bytes`, recorded under `spec_version` as given.
    // Errors: those of parse_metadata (the old tables stay).
    std::expected<void, error::Error> load(std::span<const std::uint8_t> bytes,
                                           std::uint32_t spec_version);

    // Each lookup returns a copy, or nullopt before the first load or for an unknown name.
    // Names match exactly (case-sensitive).
    std::optional<std::uint32_t> spec_version() const;
    std::optional<PalletInfo> pallet_by_name(std::string_view pallet) const;
    // Returns: (pallet index, call index).
    std::optional<std::pair<std::uint8_t, std::uint8_t>> call_index(std::string_view pallet,
                                                                    std::string_view call) const;
    std::optional<StorageEntryInfo> storage_entry(std::string_view pallet,
                                                  std::string_view item) const;
    std::optional<std::array<std::uint8_t, 32>> view_function_id(std::string_view pallet,
                                                                 std::string_view function) const;
    std::optional<std::vector<TransactionExtensionInfo>> transaction_extensions() const;

  private:
    const PalletInfo* find(std::string_view pallet) const;  // caller holds the lock

    mutable std::shared_mutex mutex_;
    std::optional<ParsedMetadata> parsed_;
};

}  // namespace velmora_substrate
