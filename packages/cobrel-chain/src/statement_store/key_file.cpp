/*
 * Loads and stores a 32-byte secret key file. save_key creates the private directory first, then
 * writes the file with velmora_io's private-file writer. read_key checks the opened file itself:
 * it must be regular, owned by the effective user, and have no group or other bits. It accepts
 * exactly 32 bytes, and reports an absent path as Missing and a bad length as WrongSize rather
 * than as errors.
 */
#include "key_file.hpp"

#include "velmora_io/io.hpp"
#include "velmora_io/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora_chain::statement_store::key_file {
namespace {

namespace fs = std::filesystem;

using velmora_io::errno_text;

// Formats the permission bits, setuid, setgid and sticky included, as four octal digits: st_mode
// 0100644 gives "0644".
std::string octal(mode_t mode) {
    char out[8];
    std::snprintf(out, sizeof out, "%04o", static_cast<unsigned>(mode & 07777));
    return out;
}

}  // namespace

std::expected<void, std::string> save_key(const fs::path& dir, const fs::path& path,
                                          const velmora_secret::SecretArray<32>& key) {
    if (auto r = velmora_io::make_private_dir(dir); !r) return r;
    return velmora_io::write_private_file(path, key.span());
}

std::expected<KeyRead, std::string> read_key(const fs::path& path,
                                             velmora_secret::SecretArray<32>& out) {
    // O_NOFOLLOW turns a symlink at the path into an error, not Missing; the checks below fstat
    // this descriptor, so they judge exactly the file that is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return KeyRead::Missing;
        return std::unexpected(errno_text(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected("not a regular file");
    }
    // Whoever else can read the key can sign as us; whoever can write it can choose our key.
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected("owned by another user (uid " + std::to_string(st.st_uid) + ")");
    }
    // Any group or other bit refuses the file: mode 0640 fails, while 0600 and 0400 pass.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        return std::unexpected("other users may access it (mode " + octal(st.st_mode) +
                               "); allow its owner only (chmod 600)");
    }
    velmora_secret::SecretArray<33> buffer;
    // One byte more than a key: a longer file is the wrong size either way.
    auto got = velmora_io::read_full(fd, buffer.span());
    ::close(fd);
    if (!got) return std::unexpected(errno_text(got.error()));
    // A short file and one filling all 33 bytes both end here, and out is written only on Loaded.
    if (*got != 32) return KeyRead::WrongSize;
    std::memcpy(out.data(), buffer.data(), 32);
    return KeyRead::Loaded;
}

}  // namespace velmora_chain::statement_store::key_file
