#pragma once
// The payment wallet's write-ahead journal: before a transaction that spends or creates coins or
// vouchers is submitted, the journal beside the state file ("<state file>.journal") says what it
// spends and the derivation indices of what it creates; it is cleared once the state file holds
// the outcome. A run that finds entries settles them against the chain before it spends anything:
// an entry whose outputs the chain shows happened (its outputs are adopted, its inputs dropped);
// one whose outputs the chain does not show did not (its inputs stay). The state file keeps its
// own format; the journal is a small text file of its own:
//
//   quillon-payment-journal 1
//   unload spent-vouchers=3 spent-coins= new-vouchers= new-coins=352:6,353:5
//
// one line per transaction, kinds load, unload, split and handover (the coins a run is about to
// name as the payee's: kept by the wallet if the run dies before it names them). Lists are
// comma-separated derivation indices, "index:exponent" for what is created.
//
// Thread: pure functions (settling calls the caller's chain view). Secrets: none.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/error.hpp"
#include "velmora_coinage/records.hpp"

namespace quillon {

// A coin or voucher a transaction creates: its derivation index and denomination.
struct JournalOutput {
    std::uint32_t index = 0;
    std::int8_t exponent = 0;
    friend bool operator==(const JournalOutput&, const JournalOutput&) = default;
};

struct JournalEntry {
    enum class Kind { Load, Unload, Split, Handover };
    Kind kind = Kind::Unload;
    std::vector<std::uint32_t> spent_vouchers;
    std::vector<std::uint32_t> spent_coins;
    std::vector<JournalOutput> new_vouchers;
    std::vector<JournalOutput> new_coins;
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};
using PaymentJournal = std::vector<JournalEntry>;

// Larger journal files are refused unread (a top-up of the largest amount fits many times).
inline constexpr std::size_t kMaxJournalBytes = 16u << 20;

// Returns: the text form below, header line first, one line per entry.
std::string encode_journal(const PaymentJournal& journal);
// The text form above, strictly: the header line, then entries each ending in a newline; any
// other byte, an index past u32, an exponent outside 0..14 or a missing field is an error.
// Returns: the entries in order. Errors: "journal larger than {n} bytes", "journal does not end
// with a line break", "journal header is not \"…\"", "malformed journal line {n}".
Result<PaymentJournal> decode_journal(std::string_view text);

// What settling asks the chain: the coin or voucher at a derivation index, if the chain shows
// one there (a record that cannot be the wallet's counts as none).
struct JournalChainView {
    std::function<Result<std::optional<velmora_coinage::CoinInfo>>(std::uint32_t index)> coin;
    std::function<Result<std::optional<velmora_coinage::VoucherInfo>>(std::uint32_t index,
                                                                      std::int8_t exponent)>
        voucher;
};

// `state` with every entry settled, in order; `report` receives one marker line per entry
// ("CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=unload outcome=applied ..."). Coins and vouchers are
// matched by derivation index; an adopted output replaces a stored one of the same index, and a
// coin the view shows without a derivation index counts as none.
// Returns: the settled state. Errors: the chain view's first error (entries before it are not
// reported again: nothing is written here).
Result<velmora_coinage::RecoveryResult> settle_journal(
    velmora_coinage::RecoveryResult state, const PaymentJournal& journal,
    const JournalChainView& chain, const std::function<void(const std::string&)>& report);

}  // namespace quillon
