#pragma once
// Reference values from independent public libraries, computed by node.
//
// Each oracle is a module tests/reference/ops/<op>.mjs whose default export takes
// the parsed JSON input and returns (or resolves to) a JSON-serialisable value.
// Batch many cases into one call: starting node costs tens of milliseconds.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora_test {

// Ample for an oracle that answers in a few seconds on an idle machine. A call that asks for
// heavier work passes a limit sized to it: a busy machine must slow a check, not fail it.
inline constexpr std::chrono::seconds kOracleTimeout{240};

// Runs the oracle `op` over `input`; throws std::runtime_error with node's stderr on failure,
// saying so when node was stopped at `timeout`.
nlohmann::json oracle(std::string_view op, const nlohmann::json& input,
                      std::chrono::seconds timeout = kOracleTimeout);

// The limit of a ring_verify call over `input` ({srs, cases: [{domain, ...}]}), from the domains
// of its cases.
std::chrono::seconds ring_verify_timeout(const nlohmann::json& input);

std::filesystem::path source_root();
std::filesystem::path binary_root();
// ../shared beside the checkout (published vectors). When it is missing the calling test fails
// (nullopt is returned after the failure is recorded).
std::optional<std::filesystem::path> shared_root();

}  // namespace velmora_test
