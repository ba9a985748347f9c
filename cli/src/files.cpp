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

Result<nlohmann::json> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the message.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            auto close = message.find("] ");
            if (close != std::string::npos) message.erase(0, close + 2);
        }
        return fail(std::move(message));
    }
}

}  // namespace quillon
