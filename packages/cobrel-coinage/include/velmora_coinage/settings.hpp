#pragma once
// The bounds of the coinage client a user may move through the environment, read at each use.
// A value that is not a positive decimal number up to the bound's ceiling counts as unset, so a
// typo never lifts a bound.
//
// Thread: each read calls getenv; safe from any thread unless another one changes the
// environment at the same time. Secrets: none.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace velmora_coinage {

// How long the watch of one submitted transaction may last in all.
inline constexpr const char* kWatchTimeoutVar = "COINAGE_WATCH_TIMEOUT_SECS";
inline constexpr std::chrono::seconds kDefaultWatchTimeout{300};
inline constexpr std::uint64_t kMaxWatchTimeoutSeconds = 86400;
// Returns: the setting in seconds, else kDefaultWatchTimeout.
std::chrono::milliseconds watch_timeout_setting();

// How many derivation indices one recovery scan (coins, or vouchers) reads at most: an honest
// scan of the payment scenario reads at most 2^16 + 64 before a run of empty windows.
inline constexpr const char* kRecoveryMaxIndicesVar = "COINAGE_RECOVERY_MAX_INDICES";
inline constexpr std::uint32_t kDefaultRecoveryMaxIndices = 1u << 17;
// Returns: the setting (up to 2^32-1), else kDefaultRecoveryMaxIndices.
std::uint32_t recovery_max_indices_setting();

// How many chain records one recovery scan keeps at most (coins, or vouchers; skipped records
// count too).
inline constexpr const char* kRecoveryMaxRecordsVar = "COINAGE_RECOVERY_MAX_RECORDS";
inline constexpr std::uint32_t kDefaultRecoveryMaxRecords = 1024;
// Returns: the setting (up to 2^32-1), else kDefaultRecoveryMaxRecords.
std::uint32_t recovery_max_records_setting();

// Returns: the setting `name` as a number in 1..ceiling (ASCII digits only, at most 19 of them,
// nothing trimmed), or none when unset or anything else.
std::optional<std::uint64_t> positive_setting(const char* name, std::uint64_t ceiling);

// The first of the settings above that is set to something the reads would replace by the
// default, named with its value: a command refuses it when it starts.
// Errors: "{NAME} must be a whole number from 1 to {ceiling}, got \"{value}\"" (the value quoted
// and escaped). A variable that is unset passes.
std::expected<void, std::string> check_bound_settings();

}  // namespace velmora_coinage
