#pragma once
// The persisted peer key of a key directory: 32 secret bytes in a file only its owner may read.
#include <expected>
#include <filesystem>
#include <string>

#include "velmora_secret/secret.hpp"

namespace velmora_chain::statement_store::key_file {

enum class KeyRead { Missing, Loaded, WrongSize };

// Reads the key file into `out`. A failure other than "not found" is an error, and so is
// anything but a regular file (opened without blocking: a FIFO in its place cannot hold us), a
// file that another user owns, or one that other users may read or write.
std::expected<KeyRead, std::string> read_key(const std::filesystem::path& path,
                                             velmora_secret::SecretArray<32>& out);

// Creates the missing directories of the key directory with mode 0700 (an existing one is left
// as it is), and writes the key beside its final name before renaming it into place (mode
// 0600), so that a crash never leaves a partial key file.
std::expected<void, std::string> save_key(const std::filesystem::path& dir,
                                          const std::filesystem::path& path,
                                          const velmora_secret::SecretArray<32>& key);

}  // namespace velmora_chain::statement_store::key_file
