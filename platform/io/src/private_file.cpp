#include "velmora_io/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "velmora_io/io.hpp"

namespace velmora_io {
namespace {

namespace fs = std::filesystem;

// Whether `path` names a directory (through symbolic links); the errno when nothing can be seen
// there (ENOENT: nothing is there).
std::expected<bool, int> is_dir(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return std::unexpected(errno);
}

}  // namespace

std::expected<void, std::string> make_private_dir(const fs::path& dir) {
    // The missing directories, deepest first; walked without recursion, however long the path.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        auto found = is_dir(p);
        if (found) {
            if (!*found) return std::unexpected(errno_text(ENOTDIR));
            break;
        }
        if (found.error() != ENOENT) return std::unexpected(errno_text(found.error()));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) continue;
        const int err = errno;
        // Made by someone else meanwhile: fine if it is a directory now.
        if (err != EEXIST || !is_dir(*it).value_or(false)) return std::unexpected(errno_text(err));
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
