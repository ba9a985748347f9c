#pragma once
// The recovery state file: a RecoveryResult as pretty JSON. Reading checks every value's type
// and range (exponents 0..14, cents equal to 2^exponent); loading from disk also re-derives each
// coin's owner and each voucher's member key from its index, so a file that does not belong to
// the vault is refused. Writing replaces the file atomically (private temporary file, fsync,
// rename).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/vault.hpp"

namespace velmora_coinage {

// The file text: keys in field order, two-space indentation, no final line break.
std::string write_recovery_result(const RecoveryResult& result);

// Parses the text; objects or arrays of field values, unknown keys skipped, duplicate keys,
// missing required keys, wrong types and out-of-range values refused with the reader's error.
std::expected<RecoveryResult, std::string> read_recovery_result(std::string_view text);

// Every coin's owner and every voucher's member key equal what the vault derives for its index.
std::expected<void, CoinageError> check_recovery_entries(const RecoveryResult& result,
                                                         const CoinageVault& vault);

std::expected<void, CoinageError> save_recovery_state(const std::filesystem::path& path,
                                                      const RecoveryResult& result);
// Errors name the file; a file larger than kMaxStateFileBytes is refused before it is read.
std::expected<RecoveryResult, CoinageError> load_recovery_state(const std::filesystem::path& path,
                                                                const CoinageVault& vault);
inline constexpr std::size_t kMaxStateFileBytes = 64u << 20;

}  // namespace velmora_coinage
