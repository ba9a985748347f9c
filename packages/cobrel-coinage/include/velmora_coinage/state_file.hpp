#pragma once
// The recovery state file: a RecoveryResult as pretty JSON. Reading checks every value's type
// and range (exponents 0..14, cents equal to 2^exponent); loading from disk also re-derives each
// coin's owner and each voucher's member key from its index, so a file that does not belong to
// the vault is refused. Writing replaces the file atomically (private temporary file, fsync,
// rename).
//
// Thread: no shared state; concurrent saves to one path leave one of the files whole.
// Secrets: none in the file (indices, accounts, member keys and amounts: public chain data,
// though they link a wallet's coins together); the vault is only borrowed to re-derive keys.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/vault.hpp"

namespace velmora_coinage {

// Returns: the file text: keys in field order, two-space indentation, no final line break.
std::string write_recovery_result(const RecoveryResult& result);

// Parses the text; objects or arrays of field values, unknown keys skipped, duplicate keys,
// missing required keys, wrong types and out-of-range values refused with the reader's error.
// Returns: the result. Errors: the JSON reader's located message, or the first bad field's text.
std::expected<RecoveryResult, std::string> read_recovery_result(std::string_view text);

// Every coin's owner and every voucher's member key equal what the vault derives for its index
// (coins without a derivation index are not checked).
// Errors: the vault's derivation error; Message "coin {i} of the state file: owner account is not
// the key of derivation index {n}", "voucher {i} of the state file: member key is not …".
std::expected<void, CoinageError> check_recovery_entries(const RecoveryResult& result,
                                                         const CoinageVault& vault);

// Writes write_recovery_result's text as a 0600 file, replacing any file atomically.
// Errors: Message "failed to write recovery state {path}: {why}".
std::expected<void, CoinageError> save_recovery_state(const std::filesystem::path& path,
                                                      const RecoveryResult& result);
// Opens without blocking (a FIFO is refused, not waited on); a file that is not regular or is
// larger than kMaxStateFileBytes is refused before it is read.
// Returns: the checked result. Errors: Message "failed to read recovery state {path}: {why}"
// (open error, "not a regular file of at most {n} bytes", "file grew past the size limit", or
// read_recovery_result's text); those of check_recovery_entries.
std::expected<RecoveryResult, CoinageError> load_recovery_state(const std::filesystem::path& path,
                                                                const CoinageVault& vault);
inline constexpr std::size_t kMaxStateFileBytes = 64u << 20;

}  // namespace velmora_coinage
