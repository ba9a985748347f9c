#pragma once
// Whole reads and writes on a file descriptor, retried across EINTR and short transfers, and the
// system's text for an errno value.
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

// Reads until `out` is full or end of file; returns the number of bytes read.
// Errors: the errno of the failing read (never EINTR).
std::expected<std::size_t, int> read_full(int fd, std::span<std::uint8_t> out);

// Reads to end of file. Errors: the errno of the failing read.
std::expected<std::string, int> read_to_end(int fd);

// The system's message for an errno value ("No such file or directory").
std::string errno_text(int errno_value);

}  // namespace velmora_io
