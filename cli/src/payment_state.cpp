#include "quillon/payment_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "quillon/flags.hpp"
#include "velmora_coinage/state_file.hpp"
#include "velmora_io/io.hpp"
#include "velmora_io/private_file.hpp"
#include "velmora_text/utf8.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Whether anything is at `path` at all; a failure to look counts as nothing there.
bool exists(const std::string& path) {
    struct stat st;
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// The whole content of a regular file of at most `limit` bytes. Opened without blocking, so a
// FIFO or device at the path cannot hold the run.
Result<std::string> read_bounded(const std::string& path, std::size_t limit) {
    if (path.find('\0') != std::string::npos) return fail("file name contains a NUL byte");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(system_message(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(system_message(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return fail("file larger than " + std::to_string(limit) + " bytes");
    }
    auto text = velmora_io::read_to_end(fd);
    ::close(fd);
    if (!text) return fail(system_message(text.error()));
    if (text->size() > limit) return fail("file larger than " + std::to_string(limit) + " bytes");
    return std::move(*text);
}

// The parent directory with any missing ancestors, then the content in one atomic replace.
Result<> write_whole(const std::string& path, std::string_view content,
                     const std::string& write_step) {
    if (path.find('\0') != std::string::npos)
        return fail(write_step + " " + path, std::string("file name contains a NUL byte"));
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail("create " + parent.string(), system_message(ec));
    }
    auto written = velmora_io::replace_file_atomically(
        path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    if (!written) return fail(write_step + " " + path, written.error());
    return {};
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Result<std::optional<std::uint32_t>> read_persisted_u32(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    auto text = read_bounded(path, kMaxCounterFileBytes);
    if (!text) return fail("read persisted counter " + path, std::move(text.error()));
    if (!velmora_text::is_valid_utf8(*text))
        return fail("read persisted counter " + path,
                    std::string("stream did not contain valid UTF-8"));
    std::string_view digits = *text;
    while (!digits.empty() && is_space(digits.front()))
        digits.remove_prefix(1);
    while (!digits.empty() && is_space(digits.back()))
        digits.remove_suffix(1);
    auto value = parse_u64(digits);
    if (value && *value > std::numeric_limits<std::uint32_t>::max())
        value = fail("number too large to fit in target type");
    if (!value) return fail("parse persisted counter " + path, std::move(value.error()));
    return static_cast<std::uint32_t>(*value);
}

Result<> write_persisted_u32(const std::string& path, std::uint32_t value) {
    return write_whole(path, std::to_string(value) + "\n", "write persisted counter");
}

Result<std::optional<velmora_coinage::RecoveryResult>> read_persisted_recovery(
    const std::string& path) {
    if (!exists(path)) return std::nullopt;
    auto text = read_bounded(path, velmora_coinage::kMaxStateFileBytes);
    if (!text) return fail("read persisted recovery " + path, std::move(text.error()));
    auto state = velmora_coinage::read_recovery_result(*text);
    if (!state) return fail("decode persisted recovery " + path, state.error());
    return std::move(*state);
}

Result<> write_persisted_recovery(const std::string& path,
                                  const velmora_coinage::RecoveryResult& state) {
    // Encoding a record in memory cannot fail here, so no "encode persisted recovery" step.
    return write_whole(path, velmora_coinage::write_recovery_result(state),
                       "write persisted recovery");
}

}  // namespace quillon
