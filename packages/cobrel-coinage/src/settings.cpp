/*
 * Reads bounded positive integer settings from environment variables. Each getter falls back to
 * its default when the variable is unset or invalid, while check_bound_settings turns the first
 * set-but-invalid variable into an error message.
 */
#include "velmora_coinage/settings.hpp"

#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include "velmora_coinage/error.hpp"

namespace velmora_coinage {

// Accepts only plain decimal digits, with no sign, spaces or other characters. Leading zeros pass,
// so "007" gives 7. Zero and values above the ceiling count as unset.
std::optional<std::uint64_t> positive_setting(const char* name, std::uint64_t ceiling) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    const std::string_view text(raw);
    // Twenty digits would already overflow; the ceiling check below needs no wider type.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > ceiling) return std::nullopt;
    return value;
}

std::chrono::milliseconds watch_timeout_setting() {
    if (auto s = positive_setting(kWatchTimeoutVar, kMaxWatchTimeoutSeconds))
        return std::chrono::seconds(static_cast<std::int64_t>(*s));
    return kDefaultWatchTimeout;
}

std::uint32_t recovery_max_indices_setting() {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    if (auto s = positive_setting(kRecoveryMaxIndicesVar, kTop))
        return static_cast<std::uint32_t>(*s);
    return kDefaultRecoveryMaxIndices;
}

std::uint32_t recovery_max_records_setting() {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    if (auto s = positive_setting(kRecoveryMaxRecordsVar, kTop))
        return static_cast<std::uint32_t>(*s);
    return kDefaultRecoveryMaxRecords;
}

std::expected<void, std::string> check_bound_settings() {
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
    const std::pair<const char*, std::uint64_t> bounds[] = {
        {kWatchTimeoutVar, kMaxWatchTimeoutSeconds},
        {kRecoveryMaxIndicesVar, kTop},
        {kRecoveryMaxRecordsVar, kTop},
    };
    // Variables are checked in table order and only the first bad one is reported. An unset
    // variable is fine, since its getter uses the default.
    for (const auto& [name, ceiling] : bounds) {
        const char* raw = std::getenv(name);
        if (raw == nullptr || positive_setting(name, ceiling)) continue;
        return std::unexpected(std::string(name) + " must be a whole number from 1 to " +
                               std::to_string(ceiling) + ", got " + debug_quoted(raw));
    }
    return {};
}

}  // namespace velmora_coinage
