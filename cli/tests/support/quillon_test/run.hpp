#pragma once
// Runs the built quillon program as a child process.
#include <string>
#include <vector>

#include "velmora_test/process.hpp"

namespace quillon_test {

inline velmora_test::ProcessResult run_quillon(const std::vector<std::string>& args,
                                               const velmora_test::ProcessOptions& options = {}) {
    std::vector<std::string> argv{QUILLON_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmora_test::run_process(argv, options);
}

}  // namespace quillon_test
