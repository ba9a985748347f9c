#pragma once
// Reading a file a user named, bounded: only a regular file is read (a FIFO or a device at the
// path must not hold the process), and only up to a size limit.
// Thread: no shared state. Secrets: the content is returned as read; the caller wipes it.
#include <cstddef>
#include <expected>
#include <string>

namespace velmora_io {

// Returns: the whole content of the regular file at `path`, of at most `limit` bytes. Opened
// without blocking; the content is read into one buffer sized from the file, so no partial copy
// of it is left behind in freed memory. Errors: the system's text ("Is a directory" for a
// directory), "not a regular file", "file larger than {limit} bytes", "file changed while
// being read".
std::expected<std::string, std::string> read_regular_file(const std::string& path,
                                                          std::size_t limit);

}  // namespace velmora_io
