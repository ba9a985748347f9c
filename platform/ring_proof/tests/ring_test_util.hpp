#pragma once
// The installed reference string, loaded once for all tests of a process, and scratch folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "velmora_ring_proof/srs.hpp"
#include "velmora_test/oracle.hpp"

namespace ring_test {

inline std::filesystem::path srs_path() {
    return velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin";
}

inline const velmora_ring_proof::Srs& srs() {
    static const std::shared_ptr<const velmora_ring_proof::Srs> loaded = [] {
        auto s = velmora_ring_proof::load_srs(srs_path());
        if (!s) throw std::runtime_error(s.error());
        return *s;
    }();
    return *loaded;
}

// An empty folder of this process under the test temporary folder, removed with the value.
// Named after the process: the table writers remove other writers' stale temporaries in their
// folder, so two test runs side by side must never share one.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::absolute(::testing::TempDir()) /
                (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace ring_test
