/*
 * Reads a whole file into a string by path. It refuses anything that is not a regular file or is
 * larger than a byte limit, and it fails if the file grows during the read. The Fd guard closes
 * the descriptor on every return path.
 */
#include "velmora_io/regular_file.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "velmora_io/io.hpp"

namespace velmora_io {
namespace {

// Closes the descriptor however the read ends.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path,
                                                          std::size_t limit) {
    // c_str would stop the name at an embedded NUL and so open a different path.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected("file name contains a NUL byte");
    }
    // O_NONBLOCK lets open return at once on a FIFO that has no writer, so the type check below
    // can refuse it instead of waiting.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return std::unexpected(errno_text(errno));
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return std::unexpected(errno_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit) {
        return std::unexpected("file larger than " + std::to_string(limit) + " bytes");
    }
    // One byte more than the file claims: getting it means the file grew under us.
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    auto got =
        read_full(file.fd, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    // A count above size means the spare byte was filled. For example, a 3-byte file gets a 4-byte
    // buffer, and a count of 4 fails. The buffer is zeroed before either failure returns.
    if (!got || *got > size) {
        ::explicit_bzero(out.data(), out.size());
        if (!got) return std::unexpected(errno_text(got.error()));
        return std::unexpected("file changed while being read");
    }
    out.resize(*got);
    return out;
}

}  // namespace velmora_io
