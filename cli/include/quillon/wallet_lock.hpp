#pragma once
// One payment run per wallet at a time. A run holds an exclusive advisory lock (flock, never
// waiting) on "<file>.lock" beside each of its wallet files for as long as it lives; the lock
// file is never replaced, unlike the wallet files themselves, which every write replaces by a
// rename (a lock on them would be gone after the first write). The kernel drops the lock when
// the process ends, however it ends, so a crash never leaves a wallet locked.
// Thread: a lock belongs to the process, not a thread. Secrets: none.
#include <string>

#include "quillon/error.hpp"

namespace quillon {

class WalletFileLock {
  public:
    // Locks "<path>.lock" (created, mode 0600, with any missing parent directory).
    // Returns: the held lock, released on destruction. Errors: the lock is held by another
    // process ("<path> is in use by another run ..."), the path or the lock file is a symbolic
    // link, "create {dir}", "open lock file {path}" (or "not a regular file"), "lock {path}",
    // each over the system's error.
    static Result<WalletFileLock> acquire(const std::string& path);

    WalletFileLock(WalletFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WalletFileLock& operator=(WalletFileLock&& other) noexcept;
    WalletFileLock(const WalletFileLock&) = delete;
    WalletFileLock& operator=(const WalletFileLock&) = delete;
    ~WalletFileLock();

  private:
    explicit WalletFileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Fails when `path` is a symbolic link. A write replaces the link by a regular file and leaves
// its target with the old content, which a later run reading the target would trust: a counter
// handing out coin keys twice. A missing path is fine.
// Errors: "file name contains a NUL byte", "refusing {path}: it is a symbolic link (…)".
Result<> refuse_symlink(const std::string& path);

}  // namespace quillon
