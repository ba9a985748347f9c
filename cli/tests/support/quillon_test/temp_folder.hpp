#pragma once
// A folder of a test's own under the temporary directory, removed with the value.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillon_test {

class TempFolder {
  public:
    // Named after `prefix` and the process, so parallel test processes keep apart.
    explicit TempFolder(const std::string& prefix)
        : dir_(std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~TempFolder() { std::filesystem::remove_all(dir_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Writes `content` byte for byte to the file `name`; returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return path(name);
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace quillon_test
