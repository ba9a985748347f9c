#pragma once
// The payment scenario's two state files: the coin-index counter (the next coin key index not
// handed out yet, decimal and a newline) and the recovery state (the wallet's coins and vouchers
// as pretty JSON). A missing file is no stored value, not an error. Writes replace the whole file
// atomically (temporary file beside it, fsync, rename), so a crash leaves the old or the new
// content; reads refuse anything but a regular file of bounded size.
#include <cstdint>
#include <optional>
#include <string>

#include "quillon/error.hpp"
#include "quillon/payment_journal.hpp"
#include "velmora_coinage/records.hpp"

namespace quillon {

// Larger counter files are refused unread; the number and some white space fit many times over.
inline constexpr std::size_t kMaxCounterFileBytes = 4096;

Result<std::optional<std::uint32_t>> read_persisted_u32(const std::string& path);
Result<> write_persisted_u32(const std::string& path, std::uint32_t value);

Result<std::optional<velmora_coinage::RecoveryResult>> read_persisted_recovery(
    const std::string& path);
Result<> write_persisted_recovery(const std::string& path,
                                  const velmora_coinage::RecoveryResult& state);

// The write-ahead journal beside a state file: "<state file>.journal".
std::string journal_path(const std::string& state_file);
// None when there is no journal file. Written like the other files (atomic replace, synced);
// removing it syncs the directory too, so a cleared journal stays cleared after a crash.
Result<std::optional<PaymentJournal>> read_payment_journal(const std::string& path);
Result<> write_payment_journal(const std::string& path, const PaymentJournal& journal);
Result<> remove_payment_journal(const std::string& path);

}  // namespace quillon
