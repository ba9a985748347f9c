// The payment wallet's journal: its text form and what it refuses, settling its entries against
// what the chain shows, the entries a payment writes before it submits anything, and the
// exclusive use of a wallet's files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "quillon/payment_coins.hpp"
#include "quillon/payment_journal.hpp"
#include "quillon/payment_state.hpp"
#include "quillon/wallet_lock.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/temp_folder.hpp"

namespace {

using namespace velmora_coinage;
using quillon::JournalEntry;
using quillon::JournalOutput;
using quillon::PaymentJournal;
using Kind = JournalEntry::Kind;

// Builds a journal entry from its kind, the voucher and coin indices it spends, and the vouchers
// and coins it creates; each output is an (index, exponent) pair, as the text form writes it.
JournalEntry entry(Kind kind, std::vector<std::uint32_t> spent_vouchers,
                   std::vector<std::uint32_t> spent_coins, std::vector<JournalOutput> vouchers,
                   std::vector<JournalOutput> coins) {
    JournalEntry e;
    e.kind = kind;
    e.spent_vouchers = std::move(spent_vouchers);
    e.spent_coins = std::move(spent_coins);
    e.new_vouchers = std::move(vouchers);
    e.new_coins = std::move(coins);
    return e;
}

CoinInfo coin(std::uint32_t index, std::int8_t exponent) {
    CoinInfo c;
    c.derivation_index = index;
    c.owner_account.fill(static_cast<std::uint8_t>(index % 251));
    c.exponent = exponent;
    c.cents = cents_of(exponent);
    return c;
}

// The recycler value mirrors the exponent and every voucher is Ready, so two vouchers built from
// the same index and exponent compare equal wherever a test rebuilds them.
VoucherInfo voucher(std::uint32_t index, std::int8_t exponent) {
    VoucherInfo v;
    v.derivation_index = index;
    v.member_key.fill(static_cast<std::uint8_t>(index));
    v.exponent = exponent;
    v.recycler_value = exponent;
    v.readiness = Ready{};
    return v;
}

TEST(PaymentJournal, TextFormRoundTrips) {
    const PaymentJournal journal = {
        entry(Kind::Load, {}, {}, {{6, 3}}, {}),
        entry(Kind::Unload, {3}, {}, {}, {{352, 6}, {353, 5}, {4294967295u, 14}}),
        entry(Kind::Split, {}, {355}, {}, {{358, 3}, {359, 0}}),
        entry(Kind::Handover, {}, {}, {}, {{357, 2}}),
    };
    // The text is a versioned header line, then one line per entry: the kind, then the four fields
    // in this fixed order, with comma-separated indices and index:exponent outputs, and each line
    // ends in a line break. The u32 maximum index survives the round trip.
    const std::string text = quillon::encode_journal(journal);
    EXPECT_EQ(text,
              "quillon-payment-journal 1\n"
              "load spent-vouchers= spent-coins= new-vouchers=6:3 new-coins=\n"
              "unload spent-vouchers=3 spent-coins= new-vouchers= "
              "new-coins=352:6,353:5,4294967295:14\n"
              "split spent-vouchers= spent-coins=355 new-vouchers= new-coins=358:3,359:0\n"
              "handover spent-vouchers= spent-coins= new-vouchers= new-coins=357:2\n");
    auto back = quillon::decode_journal(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, journal);
    // A header alone decodes as an empty journal, so a journal with no entries is still a valid
    // file.
    EXPECT_EQ(quillon::decode_journal("quillon-payment-journal 1\n").value(), PaymentJournal{});
}

TEST(PaymentJournal, MalformedTextIsRefused) {
    const std::string header = "quillon-payment-journal 1\n";
    // " spent-vouchers=" is 16 characters, so fields.substr(16) is the rest of a line after its
    // first field; the cases below splice a bad spent-vouchers value in front of it.
    const std::string fields = " spent-vouchers= spent-coins= new-vouchers= new-coins=";
    // Each case breaks one rule of the format. The eleven-digit case shows that the number of
    // digits is checked and not only the value, since 00000000001 is just 1.
    const std::map<std::string, std::string> cases = {
        {"empty", ""},
        {"other header", "quillon-payment-journal 2\n"},
        {"no final line break", header + "unload" + fields},
        {"unknown kind", header + "transfer" + fields + "\n"},
        {"missing field", header + "unload spent-vouchers= spent-coins= new-vouchers=\n"},
        {"fields out of order",
         header + "unload spent-coins= spent-vouchers= new-vouchers= new-coins=\n"},
        {"extra field", header + "unload" + fields + " more=\n"},
        {"double space",
         header + "unload  spent-vouchers= spent-coins= new-vouchers= new-coins=\n"},
        {"index past u32", header + "unload spent-vouchers=4294967296" + fields.substr(16) + "\n"},
        {"eleven digits", header + "unload spent-vouchers=00000000001" + fields.substr(16) + "\n"},
        {"sign", header + "unload spent-vouchers=+1" + fields.substr(16) + "\n"},
        {"empty item", header + "unload spent-vouchers=1,,2" + fields.substr(16) + "\n"},
        {"trailing comma", header + "unload spent-vouchers=1," + fields.substr(16) + "\n"},
        {"exponent 15",
         header + "unload spent-vouchers= spent-coins= new-vouchers= new-coins=1:15\n"},
        {"exponent missing",
         header + "unload spent-vouchers= spent-coins= new-vouchers= new-coins=1\n"},
        {"exponent 007",
         header + "unload spent-vouchers= spent-coins= new-vouchers= new-coins=1:007\n"},
        {"blank line", header + "\n"},
        {"carriage return", header + "unload" + fields + "\r\n"},
        {"NUL", header + "unload" + fields + std::string(1, '\0') + "\n"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE(quillon::decode_journal(text)) << name;
    EXPECT_EQ(quillon::decode_journal(header + "unload" + fields + "x\n").error().message(),
              "malformed journal line 2");
    // Refused by its size before it is looked at.
    EXPECT_EQ(
        quillon::decode_journal(std::string(quillon::kMaxJournalBytes + 1, 'a')).error().message(),
        "journal larger than 16777216 bytes");
}

// A stand-in chain: the coins and vouchers it shows by derivation index.
struct FakeChain {
    // Maps are keyed by derivation index; an index missing from a map reads as nothing on the
    // chain, not as a failure.
    std::map<std::uint32_t, CoinInfo> coins;
    std::map<std::uint32_t, VoucherInfo> vouchers;
    // The returned lookups capture this FakeChain, so the view must not outlive it; the voucher
    // lookup ignores the exponent it is given.
    quillon::JournalChainView view() const {
        return {
            [this](std::uint32_t i) -> quillon::Result<std::optional<CoinInfo>> {
                if (auto it = coins.find(i); it != coins.end()) return it->second;
                return std::nullopt;
            },
            [this](std::uint32_t i, std::int8_t) -> quillon::Result<std::optional<VoucherInfo>> {
                if (auto it = vouchers.find(i); it != vouchers.end()) return it->second;
                return std::nullopt;
            }};
    }
};

TEST(PaymentJournal, SettlingAdoptsWhatHappenedAndKeepsWhatDidNot) {
    RecoveryResult state;
    state.scanned_up_to = 96;
    state.coins = {coin(355, 4), coin(356, 3)};
    state.vouchers = {voucher(3, 7), voucher(4, 8)};
    const PaymentJournal journal = {
        // Happened: its outputs are on the chain (one of them was a checkpointed change coin).
        entry(Kind::Unload, {3}, {}, {}, {{352, 6}, {353, 5}, {356, 3}}),
        // Did not: nothing at its outputs; the coin it would have split stays.
        entry(Kind::Split, {}, {355}, {}, {{360, 2}, {361, 2}}),
        // Loads: one on the chain, one not.
        entry(Kind::Load, {}, {}, {{6, 3}}, {}),
        entry(Kind::Load, {}, {}, {{7, 5}}, {}),
    };
    FakeChain chain;
    chain.coins = {{352, coin(352, 6)}, {353, coin(353, 5)}, {356, coin(356, 3)}};
    chain.vouchers = {{6, voucher(6, 3)}};
    std::vector<std::string> lines;
    auto settled = quillon::settle_journal(state, journal, chain.view(),
                                           [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(settled) << settled.error().message();
    // The applied unload adds 352 and 353 and lists 356 only once, in the order of its outputs,
    // after the split's kept coin 355; the voucher 3 it spent leaves the state.
    EXPECT_EQ(settled->coins,
              (std::vector<CoinInfo>{coin(355, 4), coin(352, 6), coin(353, 5), coin(356, 3)}));
    // The applied load adds voucher 6; the absent load of 7 adds nothing.
    EXPECT_EQ(settled->vouchers, (std::vector<VoucherInfo>{voucher(4, 8), voucher(6, 3)}));
    EXPECT_EQ(settled->scanned_up_to, 96u);
    // One line per entry in journal order: applied entries name what was adopted and what was
    // dropped, absent entries name the inputs that were kept.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=unload outcome=applied "
                         "coins=352,353,356 vouchers= dropped_vouchers=3 dropped_coins=",
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=split outcome=absent "
                         "kept_vouchers= kept_coins=355",
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=load outcome=applied coins= "
                         "vouchers=6 dropped_vouchers= dropped_coins=",
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=load outcome=absent "
                         "kept_vouchers= kept_coins="}));
    // Settling twice changes nothing more.
    auto again =
        quillon::settle_journal(*settled, journal, chain.view(), [](const std::string&) {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *settled);

    // A coin shown without a derivation index cannot be matched as the wallet's: it counts as
    // none, so a transaction whose only output it is counts as not having happened.
    FakeChain unindexed;
    unindexed.coins = {{352, coin(352, 6)}, {360, coin(360, 2)}};
    // Both chain copies lose their index, and 353 is not on this chain at all.
    unindexed.coins[352].derivation_index.reset();
    unindexed.coins[360].derivation_index.reset();
    lines.clear();
    auto taken = quillon::settle_journal(state,
                                         {entry(Kind::Unload, {3}, {}, {}, {{352, 6}, {353, 5}}),
                                          entry(Kind::Split, {}, {355}, {}, {{360, 2}})},
                                         unindexed.view(),
                                         [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(taken);
    // Both entries count as absent, so the state comes back equal: voucher 3 and coin 355 stay.
    EXPECT_EQ(*taken, state);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=unload outcome=absent "
                         "kept_vouchers=3 kept_coins=",
                         "CHAT_V2_PAYMENT_JOURNAL_SETTLED kind=split outcome=absent "
                         "kept_vouchers= kept_coins=355"}));

    // A chain that cannot be asked fails the settling; nothing is guessed.
    quillon::JournalChainView broken = chain.view();
    // Only the coin lookup fails; its message comes back unchanged as the settling's error.
    broken.coin = [](std::uint32_t) -> quillon::Result<std::optional<CoinInfo>> {
        return quillon::fail("node down");
    };
    EXPECT_EQ(quillon::settle_journal(state, journal, broken, [](const std::string&) {})
                  .error()
                  .message(),
              "node down");
}

// The journal entries match what the execution allocates: per transaction the payee's coins,
// then the change, from the first index on; whole coins handed over are named in the handover.
TEST(PaymentJournal, PlanNamesEveryTransactionsInputsAndOutputs) {
    RecoveryResult working;
    working.coins = {coin(1, 0), coin(2, 3), coin(9, 8)};
    working.vouchers = {voucher(10, 7), voucher(11, 6)};
    UnloadIntoCoins unload;
    unload.coin_indices = {0};
    unload.per_group_allocations = {{{7, 0}, {0}, {2, 5}, {3}}, {{6, 0}, {1}, {4}, {}}};
    // Each unload group gets its spent voucher and its new coins, payee exponents first and then
    // change, at consecutive indices counted from the start across groups: 352:2, 353:5, change
    // 354:3, then 355:4. The handover lists the whole coins of coin_indices first (index 1), then
    // the payee outputs; change coin 354 stays with the wallet.
    auto plan = quillon::plan_payment(working, unload, 352);
    EXPECT_EQ(plan.transactions,
              (PaymentJournal{entry(Kind::Unload, {10}, {}, {}, {{352, 2}, {353, 5}, {354, 3}}),
                              entry(Kind::Unload, {11}, {}, {}, {{355, 4}})}));
    EXPECT_EQ(plan.handover,
              entry(Kind::Handover, {}, {}, {}, {{1, 0}, {352, 2}, {353, 5}, {355, 4}}));

    // Position 2 names coin 9, whose split gives payee outputs 400:6 and 401:5 and change 402:7.
    // coin_indices {1} hands coin 2 over whole, ahead of the payee outputs.
    plan = quillon::plan_payment(working, Split{{1}, 2, {6, 5}, {7}}, 400);
    EXPECT_EQ(plan.transactions,
              (PaymentJournal{entry(Kind::Split, {}, {9}, {}, {{400, 6}, {401, 5}, {402, 7}})}));
    EXPECT_EQ(plan.handover, entry(Kind::Handover, {}, {}, {}, {{2, 3}, {400, 6}, {401, 5}}));

    // An exact match sends no transaction: positions 2 and 0 become a handover of coins 9 and 1,
    // in that order.
    plan = quillon::plan_payment(working, ExactMatch{{2, 0}}, 400);
    EXPECT_TRUE(plan.transactions.empty());
    EXPECT_EQ(plan.handover, entry(Kind::Handover, {}, {}, {}, {{9, 8}, {1, 0}}));

    // No output past the index space: the execution fails there before it submits.
    plan = quillon::plan_payment(working, Split{{}, 2, {6, 5}, {7}}, 4294967295u);
    // Starting at the u32 maximum, the payee's exponent 6 gets 4294967295, and the outputs that
    // would need the following indices are not listed.
    EXPECT_EQ(plan.transactions.front().new_coins, (std::vector<JournalOutput>{{4294967295u, 6}}));
}

// Each test gets its own temporary folder for the wallet files.
class WalletFiles : public ::testing::Test {
  protected:
    quillon_test::TempFolder folder_{"quillon-wallet-files"};
};

TEST_F(WalletFiles, OneHolderAtATime) {
    const std::string state = folder_.path("state/coins.json");
    // Acquiring creates a lock file at the state path with ".lock" appended. A second acquire
    // fails while the first is held, even from the same process.
    auto first = quillon::WalletFileLock::acquire(state);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(state + ".lock"));
    auto second = quillon::WalletFileLock::acquire(state);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), state + " is in use by another run (its lock " + state +
                                            ".lock is held); one run per wallet at a time");
    // Released with its holder.
    { auto gone = std::move(*first); }
    EXPECT_TRUE(quillon::WalletFileLock::acquire(state));
}

// A symbolic link at a wallet path is refused, wherever it points and whether or not its target
// exists, before anything is read or written.
TEST_F(WalletFiles, SymbolicLinksAreRefused) {
    const std::string target = folder_.write("real-counter", "7\n");
    // One link points at an existing file and the other at a path that does not exist; both are
    // refused with the same message.
    for (const std::string& link : {folder_.path("counter"), folder_.path("dangling")}) {
        std::filesystem::create_symlink(link.ends_with("counter") ? target : folder_.path("none"),
                                        link);
        auto refused = quillon::refuse_symlink(link);
        ASSERT_FALSE(refused) << link;
        EXPECT_EQ(refused.error().message(),
                  "refusing " + link +
                      ": it is a symbolic link (give the path of the file it points to)");
        EXPECT_FALSE(quillon::WalletFileLock::acquire(link));
    }
    // A regular file and a missing path both pass; only a link is refused.
    EXPECT_TRUE(quillon::refuse_symlink(target));
    EXPECT_TRUE(quillon::refuse_symlink(folder_.path("missing")));
    // A link where the lock file goes is refused too.
    const std::string state = folder_.path("coins.json");
    std::filesystem::create_symlink(target, state + ".lock");
    EXPECT_EQ(quillon::WalletFileLock::acquire(state).error().message(),
              "refusing " + state +
                  ".lock: it is a symbolic link (give the path of the file it points to)");
}

// The payment command refuses a linked state, counter or journal path before it reads a material
// or opens a connection, and leaves the link's target as it was.
TEST_F(WalletFiles, ThePaymentCommandRefusesLinkedFiles) {
    // The alice and bob materials do not exist, so an error about the link rather than a missing
    // file shows that the link check comes first. Each pass links one path and then removes it, so
    // the next pass sees only its own link.
    const std::string target = folder_.write("real", "7\n");
    const std::string state = folder_.path("coins.json"), counter = folder_.path("next-index");
    for (const std::string& link : {state, counter, state + ".journal"}) {
        std::filesystem::create_symlink(target, link);
        auto r = quillon_test::run_quillon({"chat-e2e-v2-payment", "--alice", "missing.json",
                                            "--bob", "missing.json", "--coinage-state-file", state,
                                            "--coin-index-state-file", counter});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: refusing " + link +
                             ": it is a symbolic link (give the path of the file it points to)\n");
        std::filesystem::remove(link);
    }
    // The target still holds its content, so no pass wrote through a link.
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "7\n");
}

TEST_F(WalletFiles, JournalFileWritesReadsAndGoes) {
    // The journal sits beside the state file, with ".journal" appended to its name.
    const std::string path = quillon::journal_path(folder_.path("coins.json"));
    EXPECT_EQ(path, folder_.path("coins.json.journal"));
    // A missing journal reads as success holding no journal, not as an error.
    EXPECT_FALSE(quillon::read_payment_journal(path).value());
    const PaymentJournal journal = {entry(Kind::Load, {}, {}, {{0, 3}}, {})};
    ASSERT_TRUE(quillon::write_payment_journal(path, journal));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The written journal can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(quillon::read_payment_journal(path).value(), journal);
    ASSERT_TRUE(quillon::remove_payment_journal(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(quillon::remove_payment_journal(path));  // already gone is fine
    // A line holding only the kind is malformed, and the read error wraps it with the journal's
    // path.
    folder_.write("coins.json.journal", "quillon-payment-journal 1\nload\n");
    EXPECT_EQ(quillon::read_payment_journal(path).error().message(),
              "decode payment journal " + path);

    // Hostile files in its place: one larger than the bound is refused unread, a FIFO without
    // waiting for a writer.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(quillon::kMaxJournalBytes) + 1), 0);
    auto huge = quillon::read_payment_journal(path);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), "read payment journal " + path);
    EXPECT_EQ(huge.error().causes().front(), "file larger than 16777216 bytes");
    ASSERT_TRUE(quillon::remove_payment_journal(path));
    // A FIFO in the journal's place is refused with "not a regular file" as the cause.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto fifo = quillon::read_payment_journal(path);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().causes().front(), "not a regular file");
}

}  // namespace
