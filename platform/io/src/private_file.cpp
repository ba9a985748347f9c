#include "velmora_io/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora_io/io.hpp"

namespace velmora_io {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> make_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = make_dirs(dir.parent_path()); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
    if (auto made = make_dirs(dir); !made) return made;
    if (dir.empty()) return {};
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    // A directory of another user is theirs to set; the file's own mode still holds.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
        return std::unexpected(errno_text(errno));
    }
    return {};
}

std::expected<void, std::string> write_private_file(const fs::path& path,
                                                    std::span<const std::uint8_t> bytes) {
    if (auto r = make_private_dir(path.parent_path()); !r) return r;
    return replace_file_atomically(path, bytes);
}

std::expected<void, std::string> replace_file_atomically(const fs::path& path,
                                                         std::span<const std::uint8_t> bytes) {
    const fs::path dir = path.parent_path();
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(errno_text(errno));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    if (auto written = write_all(fd, bytes); !written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    // The rename itself survives a crash only once the directory is on disk.
    const std::string dir_name = dir.empty() ? std::string(".") : dir.string();
    int dfd = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace velmora_io
