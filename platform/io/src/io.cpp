/*
 * Loops over read and write until the request is met, retrying on EINTR and handing back any other
 * errno as it stands, and turns an errno into the system's message.
 */
#include "velmora_io/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace velmora_io {

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // A short write leaves the unwritten tail for the next pass.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, int> write_all(int fd, std::string_view text) {
    return write_all(fd,
                     std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::size_t, int> read_full(int fd, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // End of file ends the read early; the returned count, below out.size(), is how a caller
        // sees it.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::expected<std::string, int> read_to_end(int fd, std::size_t max) {
    std::string out;
    char buffer[65536];
    for (;;) {
        // Whole buffers, as some files take only reads of a certain granularity; what is kept
        // never passes the bound.
        const std::size_t left = max - out.size();
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return out;
        // The bound is checked before appending: with max 10 and 8 bytes kept, a read of 5 leaves
        // left at 2 and fails with EFBIG, so nothing past 8 is kept.
        if (static_cast<std::size_t>(n) > left) return std::unexpected(EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<std::string, int> read_to_end(int fd) {
    // A bound of SIZE_MAX makes the unbounded form.
    return read_to_end(fd, std::numeric_limits<std::size_t>::max());
}

std::string errno_text(int errno_value) {
    return std::error_code(errno_value, std::system_category()).message();
}

}  // namespace velmora_io
