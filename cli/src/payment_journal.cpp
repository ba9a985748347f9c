/*
 * Converts a payment journal to and from a strict line format: a header line, then one line per
 * entry with a kind word and four fields in a fixed order. decode_journal checks the size limit,
 * the header and that every line ends with a break, and hands each later line to entry().
 * settle_journal replays the entries in order against a chain view. An entry with any output found
 * on the chain is applied to the state: its spent items are dropped and its outputs adopted. An
 * entry with no output found is left out, and each outcome is reported as one line.
 */
#include "quillon/payment_journal.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace quillon {
namespace {

using velmora_coinage::CoinInfo;
using velmora_coinage::RecoveryResult;
using velmora_coinage::VoucherInfo;

// Must be the exact first line; decode rejects any other header.
constexpr std::string_view kHeader = "quillon-payment-journal 1";
// Used in both directions: kind_name looks up the word for a kind, and entry() looks up the kind
// for a word.
constexpr std::array<std::pair<JournalEntry::Kind, std::string_view>, 4> kKinds{{
    {JournalEntry::Kind::Load, "load"},
    {JournalEntry::Kind::Unload, "unload"},
    {JournalEntry::Kind::Split, "split"},
    {JournalEntry::Kind::Handover, "handover"},
}};

// A kind missing from the table is written as "?", and entry() rejects that word when it is read
// back.
std::string_view kind_name(JournalEntry::Kind kind) {
    for (const auto& [k, name] : kKinds)
        if (k == kind) return name;
    return "?";
}

// Writes " name=" and then comma-separated values. An empty list leaves just " name=", which
// index_list reads back as an empty list.
void put_indices(std::string& out, std::string_view field, const std::vector<std::uint32_t>& list) {
    out += ' ';
    out += field;
    out += '=';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(list[i]);
    }
}

// Each output is written as index:exponent, so indices 7 and 8 with exponents 3 and 0 become
// "7:3,8:0".
void put_outputs(std::string& out, std::string_view field, const std::vector<JournalOutput>& list) {
    out += ' ';
    out += field;
    out += '=';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(list[i].index) + ':' + std::to_string(list[i].exponent);
    }
}

// A decimal number of at most `max`: digits only, no sign, at most ten of them.
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t max) {
    // At most ten digits keeps n below 10^10, so n * 10 + digit cannot overflow 64 bits before the
    // check against max.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > max) return std::nullopt;
    return n;
}

// Splits off the text up to `sep` (all of it when there is none).
std::string_view take(std::string_view& text, char sep) {
    // With no separator the whole text is returned and the remainder becomes empty. A separator at
    // the very end also leaves an empty remainder.
    const std::size_t at = text.find(sep);
    std::string_view head = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
    return head;
}

// "name=" and the list after it, up to the next space.
std::optional<std::string_view> field(std::string_view& line, std::string_view name) {
    // Consumes exactly one space-separated word, so fields must come in the order the encoder
    // writes them. The name must be followed directly by '='.
    std::string_view word = take(line, ' ');
    if (!word.starts_with(name) || word.size() <= name.size() || word[name.size()] != '=')
        return std::nullopt;
    return word.substr(name.size() + 1);
}

std::optional<std::vector<std::uint32_t>> index_list(std::string_view text) {
    std::vector<std::uint32_t> out;
    while (!text.empty()) {
        // An empty item (",," or a trailing comma) is malformed.
        const bool last = text.find(',') == std::string_view::npos;
        // Two cases are caught here. With "1," the item "1" parses, but the remainder is then
        // empty while a comma was present, so the line is rejected. With ",," the first item is
        // empty and number() fails.
        auto n = number(take(text, ','), std::numeric_limits<std::uint32_t>::max());
        if (!n || (!last && text.empty())) return std::nullopt;
        out.push_back(static_cast<std::uint32_t>(*n));
    }
    return out;
}

std::optional<std::vector<JournalOutput>> output_list(std::string_view text) {
    std::vector<JournalOutput> out;
    while (!text.empty()) {
        const bool last = text.find(',') == std::string_view::npos;
        std::string_view item = take(text, ',');
        // Same trailing-comma rule as index_list: "4:1," is rejected.
        if (!last && text.empty()) return std::nullopt;
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        auto index = number(item.substr(0, colon), std::numeric_limits<std::uint32_t>::max());
        auto exponent = number(item.substr(colon + 1), velmora_coinage::kMaxExponent);
        // The exponent text may have at most two characters and must not exceed kMaxExponent. The
        // index must fit in 32 bits. For example, "12:3" gives index 12 and exponent 3.
        if (!index || !exponent || item.substr(colon + 1).size() > 2) return std::nullopt;
        out.push_back({static_cast<std::uint32_t>(*index), static_cast<std::int8_t>(*exponent)});
    }
    return out;
}

std::optional<JournalEntry> entry(std::string_view line) {
    JournalEntry e;
    // The kind word comes first; an unknown word, including an empty line, rejects the whole line.
    const std::string_view kind = take(line, ' ');
    auto known =
        std::ranges::find(kKinds, kind, &std::pair<JournalEntry::Kind, std::string_view>::second);
    if (known == kKinds.end()) return std::nullopt;
    e.kind = known->first;
    auto spent_vouchers = field(line, "spent-vouchers");
    auto spent_coins = field(line, "spent-coins");
    auto new_vouchers = field(line, "new-vouchers");
    auto new_coins = field(line, "new-coins");
    // A missing or misnamed field, the wrong order, or text left over after new-coins all make the
    // line malformed.
    if (!spent_vouchers || !spent_coins || !new_vouchers || !new_coins || !line.empty())
        return std::nullopt;
    auto sv = index_list(*spent_vouchers);
    auto sc = index_list(*spent_coins);
    auto nv = output_list(*new_vouchers);
    auto nc = output_list(*new_coins);
    if (!sv || !sc || !nv || !nc) return std::nullopt;
    e.spent_vouchers = std::move(*sv);
    e.spent_coins = std::move(*sc);
    e.new_vouchers = std::move(*nv);
    e.new_coins = std::move(*nc);
    return e;
}

std::string joined(const std::vector<std::uint32_t>& list) {
    std::string out;
    for (std::uint32_t i : list) {
        if (!out.empty()) out += ',';
        out += std::to_string(i);
    }
    return out;
}

}  // namespace

// An empty journal encodes to the header line alone. Every line, including the last, ends with
// '\n', as decode_journal requires.
std::string encode_journal(const PaymentJournal& journal) {
    std::string out(kHeader);
    out += '\n';
    for (const JournalEntry& e : journal) {
        out += kind_name(e.kind);
        put_indices(out, "spent-vouchers", e.spent_vouchers);
        put_indices(out, "spent-coins", e.spent_coins);
        put_outputs(out, "new-vouchers", e.new_vouchers);
        put_outputs(out, "new-coins", e.new_coins);
        out += '\n';
    }
    return out;
}

Result<PaymentJournal> decode_journal(std::string_view text) {
    if (text.size() > kMaxJournalBytes)
        return fail("journal larger than " + std::to_string(kMaxJournalBytes) + " bytes");
    PaymentJournal out;
    std::size_t line_number = 0;
    // Lines are split on '\n'. Text after the last break fails, so a truncated final line is never
    // taken as an entry.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return fail("journal does not end with a line break");
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (++line_number == 1) {
            if (line != kHeader)
                return fail("journal header is not \"" + std::string(kHeader) + "\"");
            continue;
        }
        auto e = entry(line);
        if (!e) return fail("malformed journal line " + std::to_string(line_number));
        out.push_back(std::move(*e));
    }
    // Empty input has no lines at all, so it is rejected as a missing header.
    if (line_number == 0) return fail("journal header is not \"" + std::string(kHeader) + "\"");
    return out;
}

Result<RecoveryResult> settle_journal(RecoveryResult state, const PaymentJournal& journal,
                                      const JournalChainView& chain,
                                      const std::function<void(const std::string&)>& report) {
    // Entries are settled in journal order, each against the state left by the ones before it. A
    // chain lookup error aborts the whole settlement and returns no partial state.
    for (const JournalEntry& e : journal) {
        std::vector<CoinInfo> coins;
        for (const JournalOutput& o : e.new_coins) {
            // The lookup yields an error, or an optional coin where empty means the chain has
            // nothing at that index.
            auto found = chain.coin(o.index);
            if (!found) return std::unexpected(std::move(found.error()));
            // A coin shown without a derivation index cannot be matched as the wallet's: none.
            if (*found && (*found)->derivation_index) coins.push_back(std::move(**found));
        }
        std::vector<VoucherInfo> vouchers;
        for (const JournalOutput& o : e.new_vouchers) {
            auto found = chain.voucher(o.index, o.exponent);
            if (!found) return std::unexpected(std::move(found.error()));
            if (*found) vouchers.push_back(std::move(**found));
        }
        std::string line = "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=" + std::string(kind_name(e.kind));
        // Outputs are made only by their transaction, at indices nothing else was given: one on
        // the chain means the transaction happened.
        if (coins.empty() && vouchers.empty()) {
            line += " outcome=absent kept_vouchers=" + joined(e.spent_vouchers) +
                    " kept_coins=" + joined(e.spent_coins);
            report(line);
            continue;
        }
        // Applied: the inputs the entry spent are removed from the state, matched by derivation
        // index.
        std::erase_if(state.vouchers, [&](const VoucherInfo& v) {
            return std::ranges::find(e.spent_vouchers, v.derivation_index) !=
                   e.spent_vouchers.end();
        });
        std::erase_if(state.coins, [&](const CoinInfo& c) {
            return c.derivation_index &&
                   std::ranges::find(e.spent_coins, *c.derivation_index) != e.spent_coins.end();
        });
        std::vector<std::uint32_t> adopted_coins, adopted_vouchers;
        for (CoinInfo& c : coins) {
            // Any coin already held at the same index is replaced by the chain's copy, so a replay
            // adds no duplicate. A stored coin at index 7 is swapped for the one found at 7.
            std::erase_if(state.coins, [&](const CoinInfo& s) {
                return s.derivation_index == c.derivation_index;
            });
            adopted_coins.push_back(*c.derivation_index);
            state.coins.push_back(std::move(c));
        }
        for (VoucherInfo& v : vouchers) {
            std::erase_if(state.vouchers, [&](const VoucherInfo& s) {
                return s.derivation_index == v.derivation_index;
            });
            adopted_vouchers.push_back(v.derivation_index);
            state.vouchers.push_back(std::move(v));
        }
        // The report lists the adopted outputs and the dropped inputs; an absent entry lists its
        // inputs as kept.
        line += " outcome=applied coins=" + joined(adopted_coins) +
                " vouchers=" + joined(adopted_vouchers) +
                " dropped_vouchers=" + joined(e.spent_vouchers) +
                " dropped_coins=" + joined(e.spent_coins);
        report(line);
    }
    return state;
}

}  // namespace quillon
