#pragma once
// Whole reads and writes on a file descriptor, retried across EINTR and short transfers, and the
// system's text for an errno value.
//
// Thread: no shared state; the usual rules for one descriptor used from several threads apply.
// Secrets: none kept; read_to_end grows its string as it reads, so earlier, smaller copies of
// the content are left in freed memory (read_regular_file avoids that for secrets).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora_io {

// Writes every byte. Errors: the errno of the failing write (never EINTR).
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, int> write_all(int fd, std::string_view text);

// Reads until `out` is full or end of file. Returns: the number of bytes read.
// Errors: the errno of the failing read (never EINTR).
std::expected<std::size_t, int> read_full(int fd, std::span<std::uint8_t> out);

// Reads to end of file, with no size bound of its own: callers bound what they read (a file
// that keeps growing is read until it stops). Returns: the content. Errors: the errno of the
// failing read.
std::expected<std::string, int> read_to_end(int fd);
// Reads to end of file, holding at most `max` bytes while it reads: a source that yields more
// (a file that keeps growing, a device) stops the read within one buffer of 64 KiB past it.
// Returns: the content, at most `max` bytes. Errors: EFBIG past `max`, else the errno of the
// failing read.
std::expected<std::string, int> read_to_end(int fd, std::size_t max);

// Returns: the system's message for an errno value ("No such file or directory").
std::string errno_text(int errno_value);

}  // namespace velmora_io
