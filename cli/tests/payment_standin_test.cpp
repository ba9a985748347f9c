// chat-e2e-v2-payment as a process against the Coinage stand-in (with its pallet model) and the
// statement-store stand-in: a first run with a top-up prints every marker, pays Bob in coin keys
// that own coins worth the target on the chain, and leaves both state files behind; later runs
// find the earlier change coins and never hand out a key twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "quillon/payment_state.hpp"
#include "quillon_test/payment_run.hpp"
#include "velmora_coinage/chain_client.hpp"
#include "velmora_coinage/vault.hpp"
#include "velmora_text/hex.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillon_test;

class Payment : public PaymentRuns {
  protected:
    Payment() : PaymentRuns({"--pallet", "on"}, "//Alice", "200") {}

    // The cents of the coin each key of Alice's vault at `indices` owns on the chain.
    std::uint64_t cents_owned(const std::vector<std::uint32_t>& indices) {
        auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
        auto chain = velmora_coinage::CoinageChainClient::connect(chain_.url()).value();
        std::uint64_t total = 0;
        for (auto i : indices) {
            auto owner = *vault.coin_account_id(i);
            auto raw = chain.fetch_storage_raw(
                "Coinage", "CoinsByOwner", {velmora_coinage::Bytes(owner.begin(), owner.end())});
            EXPECT_TRUE(raw && *raw) << "no coin at index " << i;
            if (raw && *raw)
                total += std::uint64_t{1}
                         << velmora_coinage::decode_coin_record(**raw)->first.value;
        }
        return total;
    }
};

TEST_F(Payment, FirstRunWithTopUpPrintsEveryMarkerAndPaysBob) {
    const auto state = files_.path("state/coins.json");
    const auto counter = files_.path("state/next-index");
    auto r = run({"--label", "P1", "--topup-cents", "1000", "--target-cents", "100",
                  "--coinage-state-file", state, "--coin-index-state-file", counter});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto got = Markers(r.err).lines;

    // Each line matched in order; the wait lines of the four statement waits between them.
    const std::string url = store_.url();
    const std::vector<std::string> patterns = {
        "SUBSCRIBE_CONNECTED=" + url,
        "SUBSCRIBE_READY id=sub-1",
        "CHAT_V2_PAYMENT_REQUEST_SUBMIT=ok",
        "CHAT_V2_PAYMENT_REQUEST_RECEIVE=ok",
        "SUBSCRIBE_CONNECTED=" + url,
        "SUBSCRIBE_READY id=sub-2",
        "CHAT_V2_PAYMENT_ACCEPT_SUBMIT=ok",
        "CHAT_V2_PAYMENT_ACCEPT_RECEIVE=ok",
        "CHAT_V2_PAYMENT_START_VOUCHER_INDEX=0",
        "CHAT_V2_PAYMENT_PUBLIC_ACCOUNT=0x[0-9a-f]{64}",
        "CHAT_V2_PAYMENT_FUNDING_OK native=Some\\(\"[0-9a-f]{64}\"\\) "
        "asset=Some\\(\"[0-9a-f]{64}\"\\)",
        // 1000 cents: 8 + 32 + 64 + 128 + 256 + 512.
        "CHAT_V2_PAYMENT_ONBOARD loaded=6 failed_exponent=None failed_derivation_index=None "
        "error=None",
        "CHAT_V2_PAYMENT_RECOVERY coins=0 vouchers=6 scanned_up_to=96",
        "CHAT_V2_PAYMENT_CHECKPOINT_LOCAL_STATE coins=0 vouchers=6 path=" + state,
        "CHAT_V2_PAYMENT_READINESS attempt=1 spendable_estimate=1000",
        "CHAT_V2_PAYMENT_SELECTION=UnloadIntoCoins \\{ coin_indices: \\[\\], "
        "per_group_allocations: \\[.*\\] \\}",
        "CHAT_V2_PAYMENT_NEXT_COIN_INDEX=352",
    };
    std::size_t at = 0;
    for (const auto& p : patterns) {
        ASSERT_LT(at, got.size()) << "missing " << p << "\n" << r.err;
        EXPECT_TRUE(std::regex_match(got[at], std::regex(p))) << got[at] << "\n  vs " << p;
        ++at;
    }
    // The unload transactions, each followed by a checkpoint of the state file.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        got[at], m, std::regex("CHAT_V2_PAYMENT_RESERVED_NEXT_COIN_INDEX=(\\d+) path=" + counter)))
        << got[at];
    const std::string reserved = m[1];
    std::size_t groups = 0;
    while (++at < got.size() && got[at].starts_with("CHAT_V2_PAYMENT_CHECKPOINT")) {
        EXPECT_TRUE(got[at].starts_with("CHAT_V2_PAYMENT_CHECKPOINT finalized=" +
                                        std::to_string(++groups) + " bob_coin_indices="))
            << got[at];
        ASSERT_TRUE(got[++at].starts_with("CHAT_V2_PAYMENT_CHECKPOINT_LOCAL_STATE ")) << got[at];
    }
    ASSERT_GE(groups, 1u);
    ASSERT_LT(at + 4, got.size()) << r.err;
    EXPECT_EQ(got[at++],
              "CHAT_V2_PAYMENT_PERSISTED_NEXT_COIN_INDEX=" + reserved + " path=" + counter);
    EXPECT_TRUE(std::regex_match(
        got[at++],
        std::regex("CHAT_V2_PAYMENT_PERSISTED_LOCAL_STATE coins=\\d+ vouchers=\\d+ path=" +
                   state)));
    ASSERT_TRUE(std::regex_match(
        got[at++], m,
        std::regex("CHAT_V2_PAYMENT_EXECUTION hashes=(\\d+) consumed=0 change=(\\d+) "
                   "split_hash=None memo_entries=(\\d+)")));
    EXPECT_EQ(std::stoul(m[1]), groups);
    const std::size_t change = std::stoul(m[2]);
    const std::uint64_t new_coins = change + std::stoul(m[3]);
    EXPECT_EQ(std::stoul(reserved), 352 + new_coins);
    ASSERT_TRUE(
        std::regex_match(got[at++], m, std::regex("CHAT_V2_PAYMENT_BOB_COIN_INDICES=([0-9,]+)")));
    const auto bob_indices = indices_in(m[1]);
    const std::vector<std::string> tail = {
        "SUBSCRIBE_CONNECTED=" + url,    "SUBSCRIBE_READY id=sub-3",
        "CHAT_V2_PAYMENT_SUBMIT=ok",     "CHAT_V2_PAYMENT_RECEIVE=ok",
        "SUBSCRIBE_CONNECTED=" + url,    "SUBSCRIBE_READY id=sub-4",
        "CHAT_V2_PAYMENT_ACK_SUBMIT=ok", "CHAT_V2_PAYMENT_ACK_RECEIVE=ok",
        "CHAT_E2E_V2_PAYMENT_RESULT=ok"};
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<std::ptrdiff_t>(at), got.end()),
              tail);

    // Bob's keys own 100 cents on the chain; no coin secret appears in the output.
    EXPECT_EQ(cents_owned(bob_indices), 100u);
    auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
    for (auto i : bob_indices) {
        auto key = vault.coin_private_key_material(i).value();
        EXPECT_EQ(r.err.find(velmora_text::hex(key.span())), std::string::npos);
    }
    // The files: the counter past every new key, the state holding the change coins.
    EXPECT_EQ(*quillon::read_persisted_u32(counter), std::stoul(reserved));
    auto saved = quillon::read_persisted_recovery(state);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->coins.size(), change);
    for (const auto& c : (*saved)->coins)
        EXPECT_GE(*c.derivation_index, 352u);
}

// A faucet secret that is not UTF-8 text counts as none.
TEST_F(Payment, TopUpNeedsAFaucetSecret) {
    for (const auto& suri :
         {std::optional<std::string>(), std::optional<std::string>("//Alice\xff")}) {
        auto r = run({"--label", "P2"}, {{"COINAGE_FAUCET_SURI", suri}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("\nError: missing faucet suri\n")) << r.err;
        EXPECT_NE(r.err.find("CHAT_V2_PAYMENT_PUBLIC_ACCOUNT=0x"), std::string::npos);
        EXPECT_EQ(r.err.find("FUNDING_OK"), std::string::npos);
    }
}

// A second top-up run with both files: the recovery reaches past the stored counter and finds
// the first run's change coins, the voucher the first run unloaded (which the chain still lists)
// is not offered again, and no key is handed out twice.
TEST_F(Payment, SecondTopUpRunFindsChangeCoinsAndSkipsSpentVouchers) {
    const auto state = files_.path("coins.json");
    const auto counter = files_.path("next-index");
    auto first =
        run({"--label", "R1", "--coinage-state-file", state, "--coin-index-state-file", counter});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto bob1 = Markers(first.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    ASSERT_EQ(bob1, (std::vector<std::uint32_t>{352, 353, 354}));
    ASSERT_EQ(*quillon::read_persisted_u32(counter), 358u);  // change coins at 355..357

    auto second =
        run({"--label", "R2", "--coinage-state-file", state, "--coin-index-state-file", counter});
    ASSERT_EQ(second.status, 0) << second.err;
    // Two empty windows after the vouchers would end the scan at 96; the three change coins at
    // 355..357 are found because it reaches the stored counter. Of the twelve vouchers the chain
    // lists, the one unloaded by the first run is dropped.
    EXPECT_NE(second.err.find("CHAT_V2_PAYMENT_RECOVERY coins=3 vouchers=11 "), std::string::npos)
        << second.err;
    const auto bob2 = Markers(second.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    // Whole change coins may go to Bob as they are; no key of the first payment comes back.
    for (auto i : bob2)
        EXPECT_EQ(std::ranges::find(bob1, i), bob1.end()) << "index " << i << " handed out twice";
    EXPECT_EQ(cents_owned(bob2), 100u);
    EXPECT_EQ(cents_owned(bob1), 100u);  // Bob's first coins untouched
}

// Without a counter file each new index is checked on the chain: keys that own coins or have
// signed are skipped. Coins are placed on the chain directly; no top-up, no state files.
TEST_F(Payment, WithoutACounterUsedKeysAreSkipped) {
    auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
    auto give = [&](std::uint32_t index, int exponent) {
        chain_.command("coin 0x" + velmora_text::hex(*vault.coin_account_id(index)) + " " +
                       std::to_string(exponent) + " 0");
    };
    give(0, 8);  // 256 cents: split into 100 for Bob and 156 of change
    auto first = run({"--label", "S1", "--skip-topup"}, {{"COINAGE_FAUCET_SURI", std::nullopt}});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("CHAT_V2_PAYMENT_SKIP_TOPUP=1\nCHAT_V2_PAYMENT_RECOVERY coins=1 "
                             "vouchers=0 scanned_up_to=96\n"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("\nCHAT_V2_PAYMENT_NEXT_COIN_INDEX=352\n"), std::string::npos);
    EXPECT_NE(
        first.err.find("CHAT_V2_PAYMENT_EXECUTION hashes=0 consumed=1 change=4 split_hash=Some("),
        std::string::npos);
    const auto bob1 = Markers(first.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    EXPECT_EQ(cents_owned(bob1), 100u);

    // Bob's coins and the change coins sit at 352 onwards, beyond the next run's scan; a new coin
    // at index 1 makes that run start at 352 again.
    give(1, 8);
    auto second = run({"--label", "S2", "--skip-topup"}, {{"COINAGE_FAUCET_SURI", std::nullopt}});
    ASSERT_EQ(second.status, 0) << second.err;
    const auto in_use = Markers(second.err).indices("CHAT_V2_PAYMENT_COIN_INDEX_IN_USE");
    for (auto i : bob1)
        EXPECT_NE(std::ranges::find(in_use, i), in_use.end()) << i << "\n" << second.err;
    const auto bob2 = Markers(second.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    std::set<std::uint32_t> all(bob1.begin(), bob1.end());
    for (auto i : bob2) {
        EXPECT_TRUE(all.insert(i).second) << "index " << i << " handed out twice";
        EXPECT_EQ(std::ranges::find(in_use, i), in_use.end());
    }
    EXPECT_EQ(cents_owned(bob1), 100u);
    EXPECT_EQ(cents_owned(bob2), 100u);
}

// The node drops the watch once the split is in a block: the run fails without naming Bob's coins,
// and its journal says what the split spent and made. The next run finds the split's coins on
// the chain, takes them all back into the wallet (Bob never received their keys) and pays with
// them; every cent of the split coin is accounted for.
TEST_F(Payment, ANodeErrorAfterTheSplitLeavesAJournalTheNextRunSettles) {
    auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
    chain_.command("coin 0x" + velmora_text::hex(*vault.coin_account_id(0)) + " 8 0");
    chain_.command("watch ready broadcast inBlock close");
    const auto state = files_.path("coins.json");
    const auto counter = files_.path("next-index");
    const std::vector<std::string> files = {"--skip-topup", "--coinage-state-file", state,
                                            "--coin-index-state-file", counter};
    const std::map<std::string, std::optional<std::string>> no_faucet = {
        {"COINAGE_FAUCET_SURI", std::nullopt}};
    auto failed = run(files, no_faucet);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.find("CHAT_V2_PAYMENT_BOB_COIN_INDICES"), std::string::npos) << failed.err;
    // 3 coins for Bob and 4 of change were reserved before the split, which made them all.
    EXPECT_EQ(*quillon::read_persisted_u32(counter), 359u);
    EXPECT_EQ(cents_owned({352, 353, 354, 355, 356, 357, 358}), 256u);
    auto journal = quillon::read_payment_journal(quillon::journal_path(state));
    ASSERT_TRUE(journal && *journal) << failed.err;
    ASSERT_EQ((*journal)->size(), 1u);
    EXPECT_EQ((*journal)->front().kind, quillon::JournalEntry::Kind::Split);
    EXPECT_EQ((*journal)->front().spent_coins, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ((*journal)->front().new_coins.size(), 7u);

    auto again = run(files, no_faucet);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("\nCHAT_V2_PAYMENT_JOURNAL_SETTLED kind=split outcome=applied "
                             "coins=352,353,354,355,356,357,358 vouchers= dropped_vouchers= "
                             "dropped_coins=0\n"),
              std::string::npos)
        << again.err;
    EXPECT_FALSE(fs::exists(quillon::journal_path(state)));
    // Paid from the split's coins as they are; what is left is in the state, nothing else.
    const auto bob = Markers(again.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    EXPECT_EQ(cents_owned(bob), 100u);
    auto saved = quillon::read_persisted_recovery(state);
    ASSERT_TRUE(saved && *saved);
    std::vector<std::uint32_t> kept;
    for (const auto& c : (*saved)->coins)
        kept.push_back(*c.derivation_index);
    EXPECT_EQ(cents_owned(kept), 156u);
    EXPECT_EQ(chain_.command("reused"), "reused 0");
}

// A state that lists a coin the chain does not have (spent by a run the files never heard of):
// the exact match on it is refused before anything is sent, the coin leaves the state, and the
// payment is made from coins the chain shows. Bob is never named a key that owns nothing.
TEST_F(Payment, ACoinTheChainDoesNotShowIsNeverPaid) {
    auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
    chain_.command("coin 0x" + velmora_text::hex(*vault.coin_account_id(0)) + " 8 0");
    velmora_coinage::RecoveryResult stored;
    stored.scanned_up_to = 96;
    stored.coins.push_back({0, *vault.coin_account_id(0), 8, 256, 0});
    stored.coins.push_back({400, *vault.coin_account_id(400), 7, 128, 0});  // not on the chain
    const auto state = files_.path("coins.json");
    const auto counter = files_.path("next-index");
    ASSERT_TRUE(quillon::write_persisted_recovery(state, stored));
    ASSERT_TRUE(quillon::write_persisted_u32(counter, 401));
    auto r = run({"--skip-topup", "--target-cents", "128", "--coinage-state-file", state,
                  "--coin-index-state-file", counter},
                 {{"COINAGE_FAUCET_SURI", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nCHAT_V2_PAYMENT_SELECTION=ExactMatch { coin_indices: [1] }\n"
                         "CHAT_V2_PAYMENT_COIN_NOT_ON_CHAIN=400\n"
                         "CHAT_V2_PAYMENT_SELECTION=Split {"),
              std::string::npos)
        << r.err;
    const auto bob = Markers(r.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    EXPECT_EQ(std::ranges::find(bob, 400u), bob.end());
    EXPECT_EQ(cents_owned(bob), 128u);
    auto saved = quillon::read_persisted_recovery(state);
    ASSERT_TRUE(saved && *saved);
    for (const auto& c : (*saved)->coins)
        EXPECT_NE(*c.derivation_index, 400u);

    // With nothing else to pay from, the run fails before it names any coin to Bob.
    stored.coins.erase(stored.coins.begin());
    ASSERT_TRUE(quillon::write_persisted_recovery(state, stored));
    auto none = run({"--skip-topup", "--target-cents", "128", "--coinage-state-file", state,
                     "--coin-index-state-file", counter},
                    {{"COINAGE_FAUCET_SURI", std::nullopt}});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("CHAT_V2_PAYMENT_COIN_NOT_ON_CHAIN=400\n"), std::string::npos)
        << none.err;
    EXPECT_EQ(none.err.find("CHAT_V2_PAYMENT_BOB_COIN_INDICES"), std::string::npos);
    EXPECT_EQ(none.err.find("RESULT=ok"), std::string::npos);
}

// A run without state files finds the voucher an earlier run unloaded (unloads are anonymous, so
// the chain still lists it): its unload is refused as a bad proof, the voucher counts as spent,
// and the payment is made with the next voucher.
TEST_F(Payment, AVoucherAlreadyUnloadedIsPassedOver) {
    auto first = run({"--label", "B1"});
    ASSERT_EQ(first.status, 0) << first.err;
    auto second = run({"--label", "B2", "--skip-topup"}, {{"COINAGE_FAUCET_SURI", std::nullopt}});
    ASSERT_EQ(second.status, 0) << second.err;
    // The 128-cent voucher at index 3 paid the first run.
    EXPECT_NE(second.err.find("\nCHAT_V2_PAYMENT_VOUCHER_ALREADY_UNLOADED=3\n"
                              "CHAT_V2_PAYMENT_SELECTION=UnloadIntoCoins"),
              std::string::npos)
        << second.err;
    const auto bob1 = Markers(first.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    const auto bob2 = Markers(second.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES");
    EXPECT_EQ(cents_owned(bob1), 100u);
    EXPECT_EQ(cents_owned(bob2), 100u);
    EXPECT_EQ(chain_.command("reused"), "reused 0");
}

// A node that plays the hostile side cannot hold the run: a watch that never finalizes ends at
// the watch's deadline, and a coin under every key of the wallet at the recovery's bound; either
// way the run fails with the bound named, and nothing is paid.
TEST_F(Payment, AHostileNodeEndsTheRunAtABound) {
    struct Case {
        const char* name;
        std::string node_command;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a watch that never finalizes",
         "watch ready stall",
         {"--label", "H1"},
         {{"COINAGE_WATCH_TIMEOUT_SECS", "2"}},
         "transaction not finalized within 2 s (COINAGE_WATCH_TIMEOUT_SECS); it may still be "
         "finalized later\n"},
        {"a coin under every key",
         "coins-everywhere 3",
         {"--label", "H2", "--skip-topup"},
         {{"COINAGE_FAUCET_SURI", std::nullopt}},
         "Error: coin recovery found more than 1024 records (bound "
         "COINAGE_RECOVERY_MAX_RECORDS)\n"},
    };
    for (const auto& c : cases) {
        chain_.command(c.node_command);
        const auto start = std::chrono::steady_clock::now();
        auto r = run(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with(c.error)) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("CHAT_V2_PAYMENT_BOB_COIN_INDICES"), std::string::npos) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90)) << c.name;
    }
}

// A coin and a voucher of a denomination the wallet cannot hold (exponent 15) under its keys are
// left out and named; the run goes on and pays from the coin beside them.
TEST_F(Payment, RecordsOfAForeignDenominationAreSkipped) {
    auto vault = velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
    const auto coin = velmora_text::hex(*vault.coin_account_id(0));
    const auto voucher = velmora_text::hex(*vault.voucher_member_key(0));
    chain_.command("coin 0x" + coin + " 15 0");
    chain_.command("member 15 0x" + voucher);
    chain_.command("coin 0x" + velmora_text::hex(*vault.coin_account_id(1)) + " 8 0");
    auto r = run({"--label", "F1", "--skip-topup"}, {{"COINAGE_FAUCET_SURI", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    // The voucher index is taken all the same: the next load starts past it.
    EXPECT_NE(r.err.find("\nCHAT_V2_PAYMENT_START_VOUCHER_INDEX=1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nCHAT_V2_PAYMENT_RECOVERY_SKIPPED kind=coin index=0 key=0x" + coin +
                         " reason=\"coin exponent 15 is outside 0..14\"\n"
                         "CHAT_V2_PAYMENT_RECOVERY_SKIPPED kind=voucher index=0 key=0x" +
                         voucher +
                         " reason=\"coin exponent 15 is outside 0..14\"\n"
                         "CHAT_V2_PAYMENT_RECOVERY coins=1 vouchers=0 scanned_up_to=96\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(cents_owned(Markers(r.err).indices("CHAT_V2_PAYMENT_BOB_COIN_INDICES")), 100u);
}

}  // namespace
