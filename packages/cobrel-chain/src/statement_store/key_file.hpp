#pragma once
// The persisted peer key of a key directory: 32 secret bytes in a file only its owner may read.
#include <expected>
#include <filesystem>
#include <string>

#include "velmora_secret/secret.hpp"

namespace velmora_chain::statement_store::key_file {

enum class KeyRead { Missing, Loaded, WrongSize };

// Reads the key file into `out`. A failure other than "not found" is an error, and so is a
// file that another user owns or that other users may read or write.
std::expected<KeyRead, std::string> read_key(const std::filesystem::path& path,
                                             velmora_secret::SecretArray<32>& out);

// Creates the key directory (and missing parents) with mode 0700, tightens an existing one we
// own to 0700, and writes the key beside its final name before renaming it into place (mode
// 0600), so that a crash never leaves a partial key file.
std::expected<void, std::string> save_key(const std::filesystem::path& dir,
                                          const std::filesystem::path& path,
                                          const velmora_secret::SecretArray<32>& key);

// The key directory made private: missing directories are created 0700, and the directory
// itself, when we own it, is set to 0700.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

}  // namespace velmora_chain::statement_store::key_file
