#include "velmora_test/oracle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "velmora_test/process.hpp"

namespace velmora_test {

std::filesystem::path source_root() {
    return VELMORA_SOURCE_ROOT;
}
std::filesystem::path binary_root() {
    return VELMORA_BINARY_ROOT;
}

std::optional<std::filesystem::path> shared_root() {
    std::filesystem::path p = VELMORA_SHARED_ROOT;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p;
    // Every checkout (CI included) has it: a test that needs it fails rather than skips.
    ADD_FAILURE() << "published vectors missing: " << p << " is not a folder";
    return std::nullopt;
}

nlohmann::json oracle(std::string_view op, const nlohmann::json& input,
                      std::chrono::seconds timeout) {
    auto script = source_root() / "tests" / "reference" / "run.mjs";
    ProcessOptions options;
    options.stdin_data = input.dump();
    options.timeout = timeout;
    auto result = run_process({"node", script.string(), std::string(op)}, options);
    if (result.timed_out)
        throw std::runtime_error("oracle " + std::string(op) + " timed out after " +
                                 std::to_string(timeout.count()) + " s: " + result.err);
    if (result.status != 0)
        throw std::runtime_error("oracle " + std::string(op) + " failed (status " +
                                 std::to_string(result.status) + "): " + result.err);
    return nlohmann::json::parse(result.out);
}

std::chrono::seconds ring_verify_timeout(const nlohmann::json& input) {
    // Idle times, rounded up (node verifies on one core): 2 s to start, 0.5 s per small-domain
    // case; the full domain 6 s to read its powers and commit its selector, then 10 s per case
    // (two 16384-point multi-scalar multiplications in JavaScript). Ten times that still lets a
    // machine loaded far past its cores finish, which took over 240 s for five full-domain cases.
    double idle = 2;
    bool full = false;
    for (const auto& c : input.at("cases")) {
        const bool in_full = c.at("domain") == "full";
        full = full || in_full;
        idle += in_full ? 10 : 0.5;
    }
    if (full) idle += 6;
    return std::max(kOracleTimeout, std::chrono::seconds(static_cast<long>(10 * idle)));
}

}  // namespace velmora_test
