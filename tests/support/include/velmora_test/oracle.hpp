#pragma once
// Reference values from independent public libraries, computed by node.
//
// Each oracle is a module tests/reference/ops/<op>.mjs whose default export takes
// the parsed JSON input and returns (or resolves to) a JSON-serialisable value.
// Batch many cases into one call: starting node costs tens of milliseconds.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora_test {

// Runs the oracle `op` over `input`; throws std::runtime_error with node's stderr on failure.
nlohmann::json oracle(std::string_view op, const nlohmann::json& input);

std::filesystem::path source_root();
std::filesystem::path binary_root();
// ../shared beside the checkout (published vectors). When it is missing the calling test fails
// (nullopt is returned after the failure is recorded).
std::optional<std::filesystem::path> shared_root();

}  // namespace velmora_test
