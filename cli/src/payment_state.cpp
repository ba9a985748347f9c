/*
 * Stores the payment counter, the recovery state and the payment journal as files, and reads them
 * back. Each reader returns an empty optional when nothing is at the path. Otherwise it reads
 * through read_bounded, which requires a regular file within a size limit, and then decodes. Each
 * writer creates any missing parent directories and then replaces the file atomically. The journal
 * sits beside the state file under a ".journal" suffix. Removing it unlinks the file and then
 * syncs the directory.
 */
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
    // A path with an embedded NUL would be cut short by c_str() and name a different file, so it
    // counts as absent.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// The whole content of a regular file of at most `limit` bytes. Opened without blocking, so a
// FIFO or device at the path cannot hold the run.
Result<std::string> read_bounded(const std::string& path, std::size_t limit) {
    if (path.find('\0') != std::string::npos) return fail("file name contains a NUL byte");
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open. The S_ISREG check below
    // then rejects it.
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
    // Bounded while reading: the file may keep growing after the size check above.
    auto text = velmora_io::read_to_end(fd, limit);
    ::close(fd);
    // EFBIG from the read is reported like the size check, so growth after fstat gives the same
    // message.
    if (!text && text.error() == EFBIG)
        return fail("file larger than " + std::to_string(limit) + " bytes");
    if (!text) return fail(system_message(text.error()));
    return std::move(*text);
}

// The parent directory with any missing ancestors, then the content in one atomic replace.
Result<> write_whole(const std::string& path, std::string_view content,
                     const std::string& write_step) {
    if (path.find('\0') != std::string::npos)
        return fail(write_step + " " + path, std::string("file name contains a NUL byte"));
    // A bare file name has an empty parent, so no directory is created and the file goes in the
    // working directory.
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

// Unicode White_Space, whitespace as the counter's readers have always trimmed it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at the front of `text`.
char32_t code_point(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1) return byte(0);
    // The lead byte keeps 7 - length payload bits: the mask is 0x1f for two bytes, 0x0f for three
    // and 0x07 for four. For E2 80 A8: 0x2, then 0x80, then 0x2028.
    char32_t c = byte(0) & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (byte(i) & 0x3f);
    return c;
}

// `text` (valid UTF-8) without whitespace at either end.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        // Relies on valid input, which read_persisted_u32 checks first, so every sequence length
        // here is at least 1.
        const std::size_t length = velmora_text::utf8_sequence_length(text, 0);
        if (!is_white_space(code_point(text, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
            --start;
        if (!is_white_space(code_point(text.substr(start), text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace

// A missing file gives an empty optional. Content such as " 42\n" is trimmed and read as 42. A
// value above 4294967295 is rejected with its own message.
Result<std::optional<std::uint32_t>> read_persisted_u32(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    auto text = read_bounded(path, kMaxCounterFileBytes);
    if (!text) return fail("read persisted counter " + path, std::move(text.error()));
    if (!velmora_text::is_valid_utf8(*text))
        return fail("read persisted counter " + path,
                    std::string("stream did not contain valid UTF-8"));
    auto value = parse_u64(trim_white_space(*text));
    if (value && *value > std::numeric_limits<std::uint32_t>::max())
        value = fail("number too large to fit in target type");
    if (!value) return fail("parse persisted counter " + path, std::move(value.error()));
    return static_cast<std::uint32_t>(*value);
}

Result<> write_persisted_u32(const std::string& path, std::uint32_t value) {
    // Writes the decimal value and a newline; the reader's trimming removes the newline again.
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

// "state.bin" gives "state.bin.journal".
std::string journal_path(const std::string& state_file) {
    return state_file + ".journal";
}

Result<std::optional<PaymentJournal>> read_payment_journal(const std::string& path) {
    if (!exists(path)) return std::nullopt;
    auto text = read_bounded(path, kMaxJournalBytes);
    if (!text) return fail("read payment journal " + path, std::move(text.error()));
    auto journal = decode_journal(*text);
    if (!journal) return fail("decode payment journal " + path, std::move(journal.error()));
    return std::move(*journal);
}

Result<> write_payment_journal(const std::string& path, const PaymentJournal& journal) {
    return write_whole(path, encode_journal(journal), "write payment journal");
}

Result<> remove_payment_journal(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return fail("remove payment journal " + path, std::string("file name contains a NUL byte"));
    // A journal that is already gone counts as removed, so calling this twice succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail("remove payment journal " + path, system_message(errno));
    const fs::path parent = fs::path(path).parent_path();
    const std::string dir = parent.empty() ? std::string(".") : parent.string();
    // Syncing the directory makes the unlink durable. A failure to open or sync the directory is
    // ignored, since the file itself is already gone.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

}  // namespace quillon
