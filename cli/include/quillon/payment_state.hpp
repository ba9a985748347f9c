#pragma once
// The payment scenario's two state files: the coin-index counter (the next coin key index not
// handed out yet, decimal and a newline) and the recovery state (the wallet's coins and vouchers
// as pretty JSON). A missing file is no stored value, not an error. Writes replace the whole file
// atomically (temporary file beside it, fsync, rename), so a crash leaves the old or the new
// content; reads refuse anything but a regular file of bounded size.
//
// Errors: a step and the path ("read persisted counter {path}", "parse persisted counter
// {path}", "write persisted counter {path}", "read/decode persisted recovery {path}", "read/
// decode/write/remove payment journal {path}", "create {dir}") over the cause: the system's text,
// "not a regular file", "file larger than {n} bytes", "file name contains a NUL byte", or the
// decoder's error.
// Thread: no shared state; callers serialise runs on one wallet with WalletFileLock.
// Secrets: none (indices, accounts and amounts).
#include <cstdint>
#include <optional>
#include <string>

#include "quillon/error.hpp"
#include "quillon/payment_journal.hpp"
#include "velmora_coinage/records.hpp"

namespace quillon {

// Larger counter files are refused unread; the number and some white space fit many times over.
inline constexpr std::size_t kMaxCounterFileBytes = 4096;

// Returns: the counter (surrounding Unicode white space allowed), or none without a file.
// Errors: also "stream did not contain valid UTF-8" and parse_u64's texts (past u32: "number too
// large to fit in target type").
Result<std::optional<std::uint32_t>> read_persisted_u32(const std::string& path);
Result<> write_persisted_u32(const std::string& path, std::uint32_t value);

// Returns: the recovery state as read (not checked against a vault), or none without a file.
Result<std::optional<velmora_coinage::RecoveryResult>> read_persisted_recovery(
    const std::string& path);
Result<> write_persisted_recovery(const std::string& path,
                                  const velmora_coinage::RecoveryResult& state);

// Returns: the write-ahead journal's path beside a state file: "<state file>.journal".
std::string journal_path(const std::string& state_file);
// Returns: the journal, or none when there is no journal file. Written like the other files (atomic
// replace, synced); removing it syncs the directory too, so a cleared journal stays cleared after a
// crash.
Result<std::optional<PaymentJournal>> read_payment_journal(const std::string& path);
Result<> write_payment_journal(const std::string& path, const PaymentJournal& journal);
Result<> remove_payment_journal(const std::string& path);

}  // namespace quillon
