/*
 * Gives one run exclusive use of a wallet file through an advisory flock on a sibling .lock file,
 * refusing either path when it is a symbolic link; the lock lasts as long as the WalletFileLock
 * owning the descriptor.
 */
#include "quillon/wallet_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quillon {

Result<> refuse_symlink(const std::string& path) {
    // Checked first because c_str() would end the name at the NUL and a different path would be
    // tested.
    if (path.find('\0') != std::string::npos) return fail("file name contains a NUL byte");
    struct stat st;
    // Only an existing link is refused; a path lstat cannot read, such as one not yet created,
    // passes.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return fail("refusing " + path +
                    ": it is a symbolic link (give the path of the file it points to)");
    return {};
}

Result<WalletFileLock> WalletFileLock::acquire(const std::string& path) {
    if (auto ok = refuse_symlink(path); !ok) return std::unexpected(std::move(ok.error()));
    const std::string lock_path = path + ".lock";
    if (auto ok = refuse_symlink(lock_path); !ok) return std::unexpected(std::move(ok.error()));
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail("create " + parent.string(), system_message(ec));
    }
    // O_NOFOLLOW: a link put there after the check above is refused too.
    int fd;
    do {
        fd =
            ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("open lock file " + lock_path, system_message(errno));
    // Owned from here on, so each failure below closes the descriptor through the destructor.
    WalletFileLock lock(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail("open lock file " + lock_path, system_message(errno));
    if (!S_ISREG(st.st_mode))
        return fail("open lock file " + lock_path, std::string("not a regular file"));
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; EINTR
        // retries.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return fail(path + " is in use by another run (its lock " + lock_path +
                        " is held); one run per wallet at a time");
        return fail("lock " + lock_path, system_message(errno));
    }
    return lock;
}

WalletFileLock& WalletFileLock::operator=(WalletFileLock&& other) noexcept {
    if (this != &other) {
        // This object's own lock is released before it takes over the other descriptor, and the
        // source is left at -1 so its destructor closes nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// The .lock file stays on disk; only the descriptor, and with it the lock, goes.
WalletFileLock::~WalletFileLock() {
    // Closing the last descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillon
