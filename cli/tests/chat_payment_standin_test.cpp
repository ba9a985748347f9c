// chat-e2e-v2-payment as a process against the statement-store stand-in and the Coinage stand-in
// keeping balances (its faucet pays the top-up): a first run with a top-up, a second spending
// from the state files, a run whose payment statement the store refuses, every marker line, and
// Bob's side: the coin keys of the payment message, decoded with his session, own the total on
// the stand-in's ledger, where no coin key ever received coins twice. Runs killed (SIGKILL) with
// their transaction in a block but not finalized: the next run from the same files settles it,
// and every cent the faucet paid is accounted for; a second run on files in use fails at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quillon/chat_v2.hpp"
#include "quillon_test/payment_run.hpp"
#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_coinage/state_file.hpp"
#include "velmora_coinage/vault.hpp"
#include "velmora_text/hex.hpp"

namespace {

using namespace quillon_test;
using velmora_test::ProcessResult;

// The stand-in's funded account (a test phrase, no secret).
constexpr const char* kFaucet =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// What a run was given and how it ended, for its marker keys.
struct Shape {
    bool topup = true;
    bool state_file = true;    // --coinage-state-file (the runs here always keep the counter)
    bool local_state = false;  // the state file existed
    bool transaction = true;   // the selection put a transaction on the chain
    bool paid = true;          // the payment statement was stored
};

// The marker keys of one scenario run (at most one transaction), a statement wait being its
// two subscription lines, its submit marker and the marker the scenario prints when it holds the
// statement.
std::vector<std::string> expected_keys(const Shape& run) {
    const std::string p = "CHAT_V2_PAYMENT_";
    auto wait = [](std::vector<std::string>& out, const std::string& submit,
                   const std::string& receive) {
        out.insert(out.end(), {"SUBSCRIBE_CONNECTED", "SUBSCRIBE_READY", submit, receive});
    };
    std::vector<std::string> out;
    wait(out, p + "REQUEST_SUBMIT", p + "REQUEST_RECEIVE");
    wait(out, p + "ACCEPT_SUBMIT", p + "ACCEPT_RECEIVE");
    out.insert(out.end(), {p + "START_VOUCHER_INDEX", p + "PUBLIC_ACCOUNT"});
    if (run.topup)
        out.insert(out.end(), {p + "FUNDING_OK", p + "ONBOARD"});
    else
        out.push_back(p + "SKIP_TOPUP");
    if (run.local_state) out.push_back(p + "LOCAL_STATE");
    out.push_back(p + "RECOVERY");
    if (run.topup && run.state_file) out.push_back(p + "CHECKPOINT_LOCAL_STATE");
    out.insert(out.end(), {p + "READINESS", p + "SELECTION", p + "NEXT_COIN_INDEX",
                           p + "RESERVED_NEXT_COIN_INDEX"});
    if (run.transaction) out.push_back(p + "CHECKPOINT");
    if (run.transaction && run.state_file) out.push_back(p + "CHECKPOINT_LOCAL_STATE");
    out.push_back(p + "PERSISTED_NEXT_COIN_INDEX");
    if (run.state_file) out.push_back(p + "PERSISTED_LOCAL_STATE");
    out.insert(out.end(), {p + "EXECUTION", p + "BOB_COIN_INDICES"});
    if (!run.paid) {
        out.insert(out.end(), {"SUBSCRIBE_CONNECTED", "SUBSCRIBE_READY", "Error:"});
        return out;
    }
    wait(out, p + "SUBMIT", p + "RECEIVE");
    wait(out, p + "ACK_SUBMIT", p + "ACK_RECEIVE");
    out.push_back("CHAT_E2E_V2_PAYMENT_RESULT");
    return out;
}

class ChatPayment : public PaymentRuns {
  protected:
    ChatPayment() : PaymentRuns({"--pallet", "on", "--faucet", kFaucet}, kFaucet, "50") {}

    static std::vector<std::string> labelled(const std::string& label,
                                             std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--label", label});
        return extra;
    }
    ProcessResult pay(const std::string& label, std::vector<std::string> extra) {
        return run(labelled(label, std::move(extra)));
    }

    // Runs in the background until the stand-in holds the watch `hold` names (the transaction is
    // in a block, its finality never comes), calls `while_held`, then kills the run with SIGKILL.
    // Returns what the run wrote on standard error.
    std::string kill_at_block(
        const std::string& label, const std::vector<std::string>& extra, const std::string& hold,
        const std::function<void()>& while_held = [] {}) {
        const std::string held_before = chain_.command("held");
        chain_.command("hold " + hold);
        const std::string err_file = files_.path("stderr-" + label);
        auto opts = options({{"KILLED_RUN_STDERR", err_file}});
        std::vector<std::string> argv{
            "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KILLED_RUN_STDERR\"", QUILLON_BINARY};
        for (const auto& a : args(labelled(label, extra)))
            argv.push_back(a);
        velmora_test::BackgroundProcess run(argv, opts);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (chain_.command("held") == held_before) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run never reached the held block: " << slurp(err_file);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while_held();
        run.kill();
        return slurp(err_file);
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Every cent the faucet paid in (`funded`) is where the user can see it: in the public
    // account, in the state file's coins (each on the chain under its key) and vouchers, or at the
    // indices printed for Bob. No coin key ever received coins twice.
    void expect_accounted(std::uint64_t funded, const std::vector<std::uint32_t>& bob) {
        const std::string account = "0x" + velmora_text::hex(*vault_.public_account_id());
        std::istringstream balance(chain_.command("balance " + account));
        std::string word, native, asset;
        balance >> word >> native >> asset;
        // The asset has 18 decimals and a cent is 10^16 of its units.
        std::uint64_t public_cents = 0;
        if (asset != "0") {
            ASSERT_GT(asset.size(), 16u) << asset;
            ASSERT_EQ(asset.substr(asset.size() - 16), std::string(16, '0')) << asset;
            public_cents = std::stoull(asset.substr(0, asset.size() - 16));
        }
        auto state = velmora_coinage::load_recovery_state(state_, vault_);
        ASSERT_TRUE(state) << state.error().message();
        std::uint64_t coin_cents = 0, voucher_cents = 0;
        std::vector<std::string> owners;
        for (const auto& c : state->coins) {
            coin_cents += c.cents;
            owners.push_back("0x" + velmora_text::hex(c.owner_account));
        }
        EXPECT_EQ(owned(owners),
                  "owned " + std::to_string(coin_cents) + " " + std::to_string(owners.size()))
            << "a coin of the state is not on the chain";
        for (const auto& v : state->vouchers)
            voucher_cents += velmora_coinage::cents_of(v.exponent);
        std::istringstream paid(owned(accounts(bob)));
        std::uint64_t bob_cents = 0;
        paid >> word >> bob_cents;
        EXPECT_EQ(public_cents + coin_cents + voucher_cents + bob_cents, funded)
            << "public " << public_cents << ", state coins " << coin_cents << ", state vouchers "
            << voucher_cents << ", Bob " << bob_cents;
        EXPECT_EQ(chain_.command("reused"), "reused 0");
    }
    std::vector<std::string> files() const {
        return {"--coinage-state-file", state_, "--coin-index-state-file", counter_};
    }

    // Bob's side: the coin keys of the payment message for `label`, read from the statements
    // the store holds and decrypted with his session; its total must be `total`.
    std::vector<std::string> received_keys(const std::string& label, const std::string& total) {
        auto b = bob_peer_.wallet->chat_p256_session(
            alice_peer_.account_id, alice_peer_.identifier_key, std::nullopt, std::nullopt);
        EXPECT_TRUE(b);
        std::vector<std::string> keys;
        std::istringstream list(store_.command("list"));
        std::string word;
        list >> word;
        while (list >> word) {
            auto bytes = velmora_text::hex_decode(word);
            if (!bytes) continue;
            auto s = velmora_chain::statement_store::decode_verified_statement(*bytes, false);
            if (!s) continue;
            auto messages = quillon::decode_v2_transport_messages(*s, *b, engine_);
            if (!messages || messages->first != "payment-" + label) continue;
            EXPECT_EQ(messages->second.size(), 1u);
            const auto& content = messages->second.at(0).content;
            EXPECT_EQ(content.kind, velmora_mobile::MobileV2ChatMessageContent::Kind::CoinageSend);
            EXPECT_EQ(content.coinage_send.total_value, total);
            for (const auto& key : content.coinage_send.coin_keys)
                keys.push_back("0x" + velmora_text::hex(key));
        }
        return keys;
    }
    // "owned <cents> <coins>" of the given keys (accounts or secret keys) on the chain.
    std::string owned(const std::vector<std::string>& keys) {
        std::string line = "owned";
        for (const auto& k : keys)
            line += " " + k;
        return chain_.command(line);
    }
    // The coin accounts of Alice's wallet at `indices`.
    std::vector<std::string> accounts(const std::vector<std::uint32_t>& indices) const {
        std::vector<std::string> out;
        for (auto i : indices)
            out.push_back("0x" + velmora_text::hex(*vault_.coin_account_id(i)));
        return out;
    }
    // Their secret keys, as Bob receives them.
    std::vector<std::string> secret_keys(const std::vector<std::uint32_t>& indices) const {
        std::vector<std::string> out;
        for (auto i : indices)
            out.push_back("0x" + velmora_text::hex(vault_.coin_private_key_material(i)->span()));
        return out;
    }
    // Bob's side of a paid run: he holds the keys of the printed indices, and they own the total.
    // Returns the indices.
    std::vector<std::uint32_t> bob_paid(const Markers& markers, const std::string& label) {
        auto indices = indices_in(markers.value("CHAT_V2_PAYMENT_BOB_COIN_INDICES"));
        auto keys = received_keys(label, "100");
        EXPECT_EQ(keys, secret_keys(indices)) << "Bob's keys are not those of the indices";
        EXPECT_EQ(owned(keys), "owned 100 " + std::to_string(keys.size()));
        return indices;
    }
    std::uint32_t counter() const {
        std::ifstream in(counter_);
        std::uint32_t n = 0;
        in >> n;
        return n;
    }

    std::string state_ = files_.path("state/coins.json");
    std::string journal_ = files_.path("state/coins.json.journal");
    std::string counter_ = files_.path("state/next-coin-index");
    velmora_mobile::MobileChatEngine engine_;
    quillon::ChatPeer alice_peer_ = chat_peer(kAlicePhrase, "alice");
    quillon::ChatPeer bob_peer_ = chat_peer(kBobPhrase, "bob");
    velmora_coinage::CoinageVault vault_ =
        velmora_coinage::CoinageVault::from_mnemonic(kAlicePhrase).value();
};

TEST_F(ChatPayment, TopUpThenASecondRunFromTheStateFilesWithoutKeyReuse) {
    auto first = pay("one", files());
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    Markers one(first.err);
    EXPECT_EQ(one.keys, expected_keys({})) << first.err;
    // The faucet paid one native unit and ten asset units, all of it loaded as 1000 cents of
    // vouchers.
    const auto public_account = velmora_text::hex(*vault_.public_account_id());
    EXPECT_EQ(one.value("CHAT_V2_PAYMENT_PUBLIC_ACCOUNT"), "0x" + public_account);
    EXPECT_EQ(chain_.command("balance 0x" + public_account), "balance 10000000000 0");
    EXPECT_EQ(one.value("CHAT_V2_PAYMENT_NEXT_COIN_INDEX"), "352");  // scanned_up_to + 256
    EXPECT_EQ(one.value("CHAT_V2_PAYMENT_PERSISTED_NEXT_COIN_INDEX"),
              std::to_string(counter()) + " path=" + counter_);
    auto paid_first = bob_paid(one, "one");
    EXPECT_EQ(one.value("CHAT_V2_PAYMENT_CHECKPOINT"),
              "finalized=1 bob_coin_indices=" + one.value("CHAT_V2_PAYMENT_BOB_COIN_INDICES"));
    for (auto i : paid_first) {
        EXPECT_GE(i, 352u);
        EXPECT_LT(i, counter());
    }
    auto after_first = velmora_coinage::load_recovery_state(state_, vault_);
    ASSERT_TRUE(after_first) << after_first.error().message();
    EXPECT_EQ(one.value("CHAT_V2_PAYMENT_PERSISTED_LOCAL_STATE"),
              "coins=" + std::to_string(after_first->coins.size()) +
                  " vouchers=" + std::to_string(after_first->vouchers.size()) + " path=" + state_);

    // The second run starts from the files, spends what the first left and takes new keys.
    auto second = pay("two", {"--skip-topup", "--coinage-state-file", state_,
                              "--coin-index-state-file", counter_});
    ASSERT_EQ(second.status, 0) << second.err;
    Markers two(second.err);
    EXPECT_EQ(two.keys, expected_keys({.topup = false, .local_state = true})) << second.err;
    EXPECT_EQ(two.value("CHAT_V2_PAYMENT_SKIP_TOPUP"), "1");
    EXPECT_EQ(two.value("CHAT_V2_PAYMENT_START_VOUCHER_INDEX"), "6");
    EXPECT_EQ(two.value("CHAT_V2_PAYMENT_LOCAL_STATE"),
              "coins=" + std::to_string(after_first->coins.size()) + " vouchers=" +
                  std::to_string(after_first->vouchers.size()) + " scanned_up_to=96");
    EXPECT_EQ(two.value("CHAT_V2_PAYMENT_LOCAL_STATE"), two.value("CHAT_V2_PAYMENT_RECOVERY"));
    EXPECT_FALSE(two.has("CHAT_V2_PAYMENT_FUNDING_OK") || two.has("CHAT_V2_PAYMENT_ONBOARD"));
    EXPECT_GE(std::stoul(two.value("CHAT_V2_PAYMENT_NEXT_COIN_INDEX")), paid_first.back() + 1u);
    auto paid_second = bob_paid(two, "two");
    std::set<std::uint32_t> all(paid_first.begin(), paid_first.end());
    for (auto i : paid_second)
        EXPECT_TRUE(all.insert(i).second) << "index " << i << " handed to Bob twice";
    // Bob still holds the first payment: Alice spent none of the coins she handed him.
    EXPECT_EQ(owned(accounts(paid_first)), "owned 100 " + std::to_string(paid_first.size()));
    EXPECT_EQ(chain_.command("reused"), "reused 0");
}

TEST_F(ChatPayment, ARefusedPaymentStatementLosesNoCoins) {
    // The request and the acceptance are stored; the payment statement is refused.
    store_.command("refuse-after 2");
    auto lost = pay("lost", files());
    ASSERT_EQ(lost.status, 1) << lost.err;
    Markers failed(lost.err);
    EXPECT_EQ(failed.keys, expected_keys({.paid = false})) << lost.err;
    EXPECT_NE(failed.lines.back().find("storeFull"), std::string::npos) << lost.err;

    // The coins meant for Bob exist under keys Alice can derive from the printed indices, and
    // the files already hold the change and the counter past every new key.
    auto handed = indices_in(failed.value("CHAT_V2_PAYMENT_BOB_COIN_INDICES"));
    ASSERT_FALSE(handed.empty());
    std::ranges::sort(handed);
    EXPECT_EQ(owned(accounts(handed)), "owned 100 " + std::to_string(handed.size()));
    auto state = velmora_coinage::load_recovery_state(state_, vault_);
    ASSERT_TRUE(state) << state.error().message();
    std::uint64_t change_cents = 0;
    std::vector<std::string> owners;
    for (const auto& c : state->coins) {
        change_cents += c.cents;
        owners.push_back("0x" + velmora_text::hex(c.owner_account));
        ASSERT_TRUE(c.derivation_index);
        EXPECT_LT(*c.derivation_index, counter());
        EXPECT_EQ(std::ranges::count(handed, *c.derivation_index), 0);
    }
    EXPECT_EQ(owned(owners),
              "owned " + std::to_string(change_cents) + " " + std::to_string(owners.size()));
    for (auto i : handed)
        EXPECT_LT(i, counter());
    EXPECT_LT(state->vouchers.size(), 6u);  // the unloaded voucher is gone

    // Alice derives their keys again from the printed indices: they still own Bob's coins.
    EXPECT_EQ(owned(secret_keys(handed)), "owned 100 " + std::to_string(handed.size()));

    // A later run goes on from the files: it spends the change and new keys, never the coins
    // held back for Bob, and reuses no key.
    auto later = pay("later", {"--skip-topup", "--coinage-state-file", state_,
                               "--coin-index-state-file", counter_});
    ASSERT_EQ(later.status, 0) << later.err;
    Markers again(later.err);
    const bool transaction = !again.value("CHAT_V2_PAYMENT_EXECUTION").starts_with("hashes=0 ");
    EXPECT_EQ(again.keys,
              expected_keys({.topup = false, .local_state = true, .transaction = transaction}))
        << later.err;
    for (auto i : bob_paid(again, "later"))
        EXPECT_EQ(std::ranges::count(handed, i), 0) << "index " << i << " handed again";
    EXPECT_EQ(owned(accounts(handed)), "owned 100 " + std::to_string(handed.size()));
    EXPECT_EQ(chain_.command("reused"), "reused 0");
}

// Killed with the payment's unload in a block: the coins it made are in no file and no line, and
// the voucher it spent is still in the state. A second run on the same files meanwhile fails at
// once and writes nothing. The next run adopts the unload's coins from the journal (Bob never got
// their keys), drops the voucher and pays.
TEST_F(ChatPayment, KilledAtTheUnloadBlockTheNextRunSettlesIt) {
    auto killed = kill_at_block("a1", files(), "unloadRecyclerIntoCoins", [&] {
        const std::string state = slurp(state_), counter = slurp(counter_),
                          journal = slurp(journal_);
        const auto started = std::chrono::steady_clock::now();
        auto twice = pay("a1-twice", files());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(twice.status, 1);
        EXPECT_EQ(twice.err, "Error: " + state_ + " is in use by another run (its lock " + state_ +
                                 ".lock is held); one run per wallet at a time\n");
        EXPECT_EQ(slurp(state_), state);
        EXPECT_EQ(slurp(counter_), counter);
        EXPECT_EQ(slurp(journal_), journal);
    });
    Markers k(killed);
    EXPECT_TRUE(k.has("CHAT_V2_PAYMENT_RESERVED_NEXT_COIN_INDEX")) << killed;
    EXPECT_FALSE(k.has("CHAT_V2_PAYMENT_CHECKPOINT") || k.has("CHAT_V2_PAYMENT_BOB_COIN_INDICES"))
        << killed;

    auto later = pay("a2", {"--skip-topup", "--coinage-state-file", state_,
                            "--coin-index-state-file", counter_});
    ASSERT_EQ(later.status, 0) << later.err;
    Markers m(later.err);
    // The 128-cent voucher at index 3 made Bob's 100 cents at 352..354 and 28 of change.
    EXPECT_EQ(m.value("CHAT_V2_PAYMENT_JOURNAL_SETTLED"),
              "kind=unload outcome=applied coins=352,353,354,355,356,357 vouchers= "
              "dropped_vouchers=3 dropped_coins=");
    EXPECT_FALSE(std::filesystem::exists(journal_));
    expect_accounted(1000, bob_paid(m, "a2"));
}

// Killed with the payment's split in a block: the next run adopts the split's coins, drops the
// coin it split, and pays with them.
TEST_F(ChatPayment, KilledAtTheSplitBlockTheNextRunSettlesIt) {
    auto first = pay("b1", files());
    ASSERT_EQ(first.status, 0) << first.err;
    const auto paid_first = bob_paid(Markers(first.err), "b1");
    // 10 cents from the change coins 4, 8 and 16: the 16 is split.
    const std::vector<std::string> ten = {
        "--skip-topup", "--target-cents",          "10",    "--coinage-state-file",
        state_,         "--coin-index-state-file", counter_};
    auto killed = kill_at_block("b2", ten, "split");
    EXPECT_NE(killed.find("CHAT_V2_PAYMENT_SELECTION=Split"), std::string::npos) << killed;
    EXPECT_EQ(killed.find("CHAT_V2_PAYMENT_BOB_COIN_INDICES"), std::string::npos) << killed;

    auto later = pay("b3", ten);
    ASSERT_EQ(later.status, 0) << later.err;
    Markers m(later.err);
    EXPECT_EQ(m.value("CHAT_V2_PAYMENT_JOURNAL_SETTLED"),
              "kind=split outcome=applied coins=358,359,360,361 vouchers= dropped_vouchers= "
              "dropped_coins=357");
    auto paid = indices_in(m.value("CHAT_V2_PAYMENT_BOB_COIN_INDICES"));
    EXPECT_EQ(owned(accounts(paid)), "owned 10 " + std::to_string(paid.size()));
    paid.insert(paid.end(), paid_first.begin(), paid_first.end());
    expect_accounted(1000, paid);
}

// Killed between two voucher loads of a second top-up: the vouchers loaded so far are kept (the
// stored state never held them, so a merge would have taken them for spent), the asset not
// loaded stays in the public account, and a later run pays from them.
TEST_F(ChatPayment, KilledBetweenTwoVoucherLoadsTheLoadedOnesAreKept) {
    auto first = pay("c1", files());
    ASSERT_EQ(first.status, 0) << first.err;
    auto paid = bob_paid(Markers(first.err), "c1");
    auto killed = kill_at_block("c2", files(), "loadRecyclerWithExternalAsset 3");
    EXPECT_NE(killed.find("CHAT_V2_PAYMENT_FUNDING_OK"), std::string::npos) << killed;
    EXPECT_EQ(killed.find("CHAT_V2_PAYMENT_ONBOARD"), std::string::npos) << killed;

    auto later = pay("c3", {"--skip-topup", "--coinage-state-file", state_,
                            "--coin-index-state-file", counter_});
    ASSERT_EQ(later.status, 0) << later.err;
    Markers m(later.err);
    std::vector<std::string> settled;
    for (const auto& line : m.lines)
        if (line.starts_with("CHAT_V2_PAYMENT_JOURNAL_SETTLED "))
            settled.push_back(line.substr(32));
    const std::string absent = "kind=load outcome=absent kept_vouchers= kept_coins=";
    auto applied = [](int index) {
        return "kind=load outcome=applied coins= vouchers=" + std::to_string(index) +
               " dropped_vouchers= dropped_coins=";
    };
    // Loads 6, 7 and 8 (8, 32 and 64 cents) went in; 9 to 11 did not.
    EXPECT_EQ(settled, (std::vector<std::string>{applied(6), applied(7), applied(8), absent, absent,
                                                 absent}));
    for (auto i : bob_paid(m, "c3"))
        paid.push_back(i);
    expect_accounted(2000, paid);
}

}  // namespace
