/*
 * Reads input files under a size cap, creates private temporary directories and parses JSON with a
 * reader the caller owns. Failures come back as errors naming the path or the operation.
 */
#include "quillon/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "velmora_io/regular_file.hpp"

namespace quillon {

Result<std::string> read_file(const std::string& path) {
    auto text = velmora_io::read_regular_file(path, kMaxInputFileBytes);
    if (!text) return fail("read " + path, std::move(text.error()));
    return std::move(*text);
}

// Uses TMPDIR when it is set and non-empty, else /tmp, and makes the leaf with mode 0700. An
// existing directory of that name is accepted; an existing non-directory reports ENOTDIR.
Result<std::string> make_temp_dir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string path = (base / name).string();
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) return fail("create " + path, system_message(ec));
    if (::mkdir(path.c_str(), 0700) != 0) {
        const int error = errno;
        if (error != EEXIST || !std::filesystem::is_directory(path, ec)) {
            return fail("create " + path, system_message(error == EEXIST ? ENOTDIR : error));
        }
    }
    return path;
}

Result<velmora_jsonrpc::Value> parse_json(velmora_jsonrpc::Reader& reader, std::string_view text) {
    if (auto read = reader.read_located(text); !read) return fail(read.error().message());
    return *reader.root();
}

}  // namespace quillon
