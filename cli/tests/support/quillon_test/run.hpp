#pragma once
// Runs the built quillon program as a child process.
#include <chrono>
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

// quillon with its statement-store settings pointed at the node `url`, read in `dialect`; the
// scenarios' echo waits may take their whole 75 s.
inline velmora_test::ProcessResult run_quillon_on_statement_store(
    const std::string& url, const std::string& dialect, const std::vector<std::string>& args) {
    velmora_test::ProcessOptions options;
    options.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = url;
    options.env["COBREL_STATEMENT_STORE_DIALECT"] = dialect;
    options.timeout = std::chrono::seconds(150);
    return run_quillon(args, options);
}

}  // namespace quillon_test
