#pragma once
// Files only their owner may read: whole-file writes that land atomically (temporary file 0600
// beside the target, fsync, rename), so a crash leaves either the old file or the new one, never
// a partial one; the directories they need are created 0700 when missing.
//
// Thread: concurrent writers of one path each use their own temporary file; the last rename
// wins, and a reader sees one whole file. Secrets: the bytes are only borrowed; nothing is kept.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace velmora_io {

// Creates the missing directories of `dir` (and of its missing parents) with mode 0700. A
// directory that already exists, or a symbolic link to one, is left exactly as it is: it may
// be /tmp or a home folder, and a secret is protected by its own file's mode. Errors: the
// system's text.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// Writes `bytes` as the whole content of `path`: missing directories are created as above,
// the bytes go to a temporary file (mode 0600) in that directory, which is synced and renamed
// over `path`; the directory entry is synced too. On failure the temporary file is removed and
// `path` keeps its old content. Errors: the system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes);

// The write of write_private_file without creating directories: `path`'s directory must exist.
// The new file has mode 0600.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace velmora_io
