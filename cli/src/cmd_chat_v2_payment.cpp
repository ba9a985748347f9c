// The payment scenario: a second-generation conversation between Alice and Bob, then Alice pays
// Bob in coin keys over it. One run per wallet at a time (its files are locked). Coin key indices
// are reserved before any transaction that creates coins, every such transaction is in the
// journal before it is submitted, and the wallet state is written after each finalized
// transaction, so neither a crash nor a failed chat send makes a later run reuse a key, forget a
// coin or pay with one the chain no longer shows.
#include <algorithm>
#include <functional>

#include "quillon/chat_v2.hpp"
#include "quillon/clock.hpp"
#include "quillon/commands.hpp"
#include "quillon/flags.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/output.hpp"
#include "quillon/payment_coins.hpp"
#include "quillon/payment_journal.hpp"
#include "quillon/payment_state.hpp"
#include "quillon/payment_wallet.hpp"
#include "quillon/settings_check.hpp"
#include "quillon/statement_wait.hpp"
#include "quillon/wallet_lock.hpp"
#include "velmora_coinage/state_file.hpp"
#include "velmora_secret/secret.hpp"

namespace quillon {
namespace {

using namespace velmora_coinage;
using velmora_mobile::MobileChatEngine;
using velmora_mobile::MobileChatP256Session;
using Kind = velmora_mobile::MobileV2ChatMessageContent::Kind;

std::unexpected<Error> coinage(const CoinageError& error) {
    return fail(error.message());
}

struct Settings {
    bool skip_topup = false;
    std::uint64_t topup_cents = 1000;
    std::uint64_t target_cents = 100;
    std::optional<std::string> state_file, index_file;
    std::optional<std::string> journal;  // beside the state file, when there is one
};

// The journal file's entries as this run keeps them; without a state file there is none.
class Journal {
  public:
    explicit Journal(std::optional<std::string> path) : path_(std::move(path)) {}
    bool kept() const { return path_.has_value(); }
    // Replaces the entries; none removes the file.
    Result<> set(PaymentJournal entries) {
        entries_ = std::move(entries);
        if (!path_) return {};
        if (entries_.empty()) return remove_payment_journal(*path_);
        return write_payment_journal(*path_, entries_);
    }
    Result<> add(JournalEntry entry) {
        PaymentJournal more = entries_;
        more.push_back(std::move(entry));
        return set(std::move(more));
    }
    Result<> clear() { return set({}); }

  private:
    std::optional<std::string> path_;
    PaymentJournal entries_;
};

// The voucher loads of a top-up, as the journal entries written before the first of them.
PaymentJournal planned_loads(std::uint64_t cents, std::uint32_t first_index) {
    PaymentJournal out;
    auto exponents = decompose_cents_multi(cents);
    // A top-up that cannot be split into loads fails before it loads anything.
    if (!exponents ||
        std::uint64_t{first_index} + exponents->size() > std::numeric_limits<std::uint32_t>::max())
        return out;
    for (std::size_t k = 0; k < exponents->size(); ++k) {
        JournalEntry load;
        load.kind = JournalEntry::Kind::Load;
        load.new_vouchers = {{static_cast<std::uint32_t>(first_index + k), (*exponents)[k]}};
        out.push_back(std::move(load));
    }
    return out;
}

// A refusal of an unload because a voucher's alias proof does not hold: its alias was already
// used (an unload the state files do not know of).
bool refused_as_bad_proof(const CoinageError& error) {
    return error.message().find("Invalid(BadProof)") != std::string::npos;
}

FlagReader::Check cents(std::string invalid) {
    return [invalid = std::move(invalid)](std::string_view value) -> Result<> {
        auto n = parse_u64(value);
        if (!n) return fail(invalid, std::move(n.error()));
        return {};
    };
}

std::string counts(const RecoveryResult& s) {
    return "coins=" + std::to_string(s.coins.size()) +
           " vouchers=" + std::to_string(s.vouchers.size());
}

// The coin keys of the memo entries wiped when the payment is over, sent or not.
struct CoinKeys {
    std::vector<Bytes> keys;
    ~CoinKeys() {
        for (auto& k : keys)
            velmora_secret::wipe(k);
    }
};

struct Chat {
    const MobileChatEngine& engine;
    const ChatPeer& alice;
    const ChatPeer& bob;
    const MobileChatP256Session& alice_session;
    const MobileChatP256Session& bob_session;
    const V2Inbound& inbound;
    const std::string& label;
};

// The coinage-send message to Bob, checked on his side, and his acknowledgement on Alice's.
Result<> send_coin_keys(const Chat& c, const std::string& total, const std::vector<Bytes>& keys) {
    const std::string payment_id = "payment-" + c.label;
    velmora_mobile::MobileV2CoinageSendContent content{total, keys};
    auto message =
        c.engine.v2_encode_coinage_send_message("coinage-send-" + c.label, now_millis(), content);
    for (auto& k : content.coin_keys)
        velmora_secret::wipe(k);
    if (!message) return fail(message.error().message());
    auto payment = build_v2_transport_request_statement(c.engine, c.alice, c.alice_session,
                                                        payment_id, {std::move(*message)});
    if (!payment) return std::unexpected(std::move(payment.error()));
    auto got = subscribe_submit_and_wait_statement(
        *payment, "CHAT_V2_PAYMENT_SUBMIT=ok", [&](const Statement& s) {
            if (!signed_on_only_topic(s, c.alice, c.inbound.bob)) return false;
            auto decoded = decode_v2_transport_messages(s, c.bob_session, c.engine);
            auto m = only_transport_message(decoded, payment_id);
            return m && m->content.kind == Kind::CoinageSend &&
                   m->content.coinage_send.total_value == total &&
                   m->content.coinage_send.coin_keys == keys;
        });
    if (!got) return std::unexpected(std::move(got.error()));
    auto received = decode_v2_transport_messages(*got, c.bob_session, c.engine);
    if (!received) return std::unexpected(std::move(received.error()));
    if (received->second.size() != 1) return fail("expected one coinageSend message");
    err_line("CHAT_V2_PAYMENT_RECEIVE=ok");

    auto ack = build_v2_transport_response_statement(c.engine, c.bob, c.bob_session, payment_id, 0);
    if (!ack) return std::unexpected(std::move(ack.error()));
    auto got_ack = subscribe_submit_and_wait_statement(
        *ack, "CHAT_V2_PAYMENT_ACK_SUBMIT=ok", [&](const Statement& s) {
            if (!signed_on_only_topic(s, c.bob, c.inbound.alice)) return false;
            auto r = decode_v2_transport_response(s, c.alice_session, c.engine);
            return r && r->first == payment_id && r->second == 0;
        });
    if (!got_ack) return std::unexpected(std::move(got_ack.error()));
    auto response = decode_v2_transport_response(*got_ack, c.alice_session, c.engine);
    if (!response) return std::unexpected(std::move(response.error()));
    err_line("CHAT_V2_PAYMENT_ACK_RECEIVE=ok");
    return {};
}

// Writes the state file when one is named; `marker` then reports its counts and path.
Result<> persist_state(const Settings& s, const RecoveryResult& state, std::string_view marker) {
    if (!s.state_file) return {};
    if (auto ok = write_persisted_recovery(*s.state_file, state); !ok) return ok;
    err_line(std::string(marker) + " " + counts(state) + " path=" + *s.state_file);
    return {};
}

Result<Flags> read_flags(Args args) {
    return FlagReader("chat-e2e-v2-payment")
        .value("--alice")
        .value("--bob")
        .value("--label")
        .toggle("--skip-topup")
        .value("--topup-cents", "missing --topup-cents", cents("invalid --topup-cents"))
        .value("--target-cents", "missing --target-cents", cents("invalid --target-cents"))
        .value("--coinage-state-file")
        .value("--coin-index-state-file")
        .read(args);
}

Settings settings_from(const Flags& flags) {
    Settings settings;
    settings.skip_topup = flags.on("--skip-topup");
    if (auto v = flags.get("--topup-cents")) settings.topup_cents = *parse_u64(*v);
    if (auto v = flags.get("--target-cents")) settings.target_cents = *parse_u64(*v);
    settings.state_file = flags.get("--coinage-state-file");
    settings.index_file = flags.get("--coin-index-state-file");
    if (settings.state_file) settings.journal = journal_path(*settings.state_file);
    return settings;
}

// One run per wallet: both files stay locked until the run ends, however it ends.
Result<std::vector<WalletFileLock>> lock_wallet_files(const Settings& settings) {
    std::vector<WalletFileLock> locks;
    for (const auto& path : {settings.state_file, settings.index_file}) {
        if (!path) continue;
        auto lock = WalletFileLock::acquire(*path);
        if (!lock) return std::unexpected(std::move(lock.error()));
        locks.push_back(std::move(*lock));
    }
    if (settings.journal)
        if (auto ok = refuse_symlink(*settings.journal); !ok)
            return std::unexpected(std::move(ok.error()));
    return locks;
}

// Alice's coin wallet on the profile's chain, and the first voucher index free to load.
struct Wallet {
    CoinageNetworkProfile profile;
    CoinageVault vault;
    AccountId account;
    std::uint32_t start_voucher = 0;
    const std::string& url() const { return profile.rpc_url; }
};

Result<Wallet> open_wallet(const ChatPeer& alice) {
    const CoinageNetworkProfile profile = effective_coinage_profile();
    auto vault = CoinageVault::from_mnemonic(alice.material.mnemonic);
    if (!vault) return coinage(vault.error());
    auto account = vault->public_account_id();
    if (!account) return coinage(account.error());
    auto start_voucher = next_safe_voucher_index(profile.rpc_url, *vault, 256);
    if (!start_voucher) return coinage(start_voucher.error());
    err_line("CHAT_V2_PAYMENT_START_VOUCHER_INDEX=" + std::to_string(*start_voucher));
    err_line("CHAT_V2_PAYMENT_PUBLIC_ACCOUNT=" + hex_prefixed(*account));
    return Wallet{profile, std::move(*vault), *account, *start_voucher};
}

// The wallet's files as an earlier run left them: its state and its coin index counter.
struct LocalFiles {
    std::optional<RecoveryResult> persisted;
    std::optional<std::uint32_t> counter;
};

// Both state files are read once, before anything is spent.
Result<LocalFiles> read_local_files(const Settings& settings, const CoinageVault& vault) {
    LocalFiles files;
    if (settings.state_file) {
        auto read = read_persisted_recovery(*settings.state_file);
        if (!read) return std::unexpected(std::move(read.error()));
        files.persisted = std::move(*read);
        if (files.persisted)
            if (auto ok = check_recovery_entries(*files.persisted, vault); !ok)
                return coinage(ok.error());
    }
    if (settings.index_file) {
        auto read = read_persisted_u32(*settings.index_file);
        if (!read) return std::unexpected(std::move(read.error()));
        files.counter = *read;
    }
    return files;
}

// What an earlier run put in the journal is settled against the chain before anything is
// spent, and the state written with it; without a state file the chain's answer is the base.
Result<> settle_earlier_journal(const Settings& settings, const Wallet& wallet, Journal& journal,
                                LocalFiles& files) {
    if (!settings.journal) return {};
    auto pending = read_payment_journal(*settings.journal);
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (*pending && !(*pending)->empty()) {
        RecoveryResult base;
        if (files.persisted) {
            base = *files.persisted;
        } else {
            auto recovered = recover_from_chain(
                wallet.url(), wallet.vault,
                recovery_scan_options(recovery_scan_floor(files.persisted, files.counter)));
            if (!recovered) return std::unexpected(std::move(recovered.error()));
            base = std::move(*recovered);
        }
        auto settled = settle_with_chain(wallet.url(), wallet.vault, std::move(base), **pending);
        if (!settled) return std::unexpected(std::move(settled.error()));
        files.persisted = std::move(*settled);
        if (auto ok =
                persist_state(settings, *files.persisted, "CHAT_V2_PAYMENT_JOURNAL_LOCAL_STATE");
            !ok)
            return ok;
    }
    if (*pending)
        if (auto ok = journal.clear(); !ok) return ok;
    return {};
}

// The faucet's transfers and the voucher loads, each load in the journal before the first.
Result<> top_up_unless_skipped(const Settings& settings, const Wallet& wallet, Journal& journal) {
    if (settings.skip_topup) {
        err_line("CHAT_V2_PAYMENT_SKIP_TOPUP=1");
        return {};
    }
    if (auto ok = journal.set(planned_loads(settings.topup_cents, wallet.start_voucher)); !ok)
        return ok;
    return top_up(wallet.profile, wallet.vault, wallet.account, settings.topup_cents,
                  wallet.start_voucher);
}

// The coins and vouchers to pay from: the state file's after a skipped top-up, else the chain's
// merged with it. After a top-up the state is written and the loads leave the journal.
Result<RecoveryResult> working_state(const Settings& settings, const Wallet& wallet,
                                     Journal& journal, const LocalFiles& files) {
    RecoveryResult working;
    if (settings.skip_topup && files.persisted) {
        working = *files.persisted;
        err_line("CHAT_V2_PAYMENT_LOCAL_STATE " + counts(working) +
                 " scanned_up_to=" + std::to_string(working.scanned_up_to));
    } else {
        // Far enough to see every coin the files know of; what lies beyond the scan is kept.
        auto recovered = recover_from_chain(
            wallet.url(), wallet.vault,
            recovery_scan_options(recovery_scan_floor(files.persisted, files.counter)));
        if (!recovered) return std::unexpected(std::move(recovered.error()));
        working = merge_recovered(std::move(*recovered), files.persisted, wallet.start_voucher);
    }
    err_line("CHAT_V2_PAYMENT_RECOVERY " + counts(working) +
             " scanned_up_to=" + std::to_string(working.scanned_up_to));
    if (!settings.skip_topup) {
        // The vouchers just loaded are on the chain: a later run may start from this state.
        if (auto ok = persist_state(settings, working, "CHAT_V2_PAYMENT_CHECKPOINT_LOCAL_STATE");
            !ok)
            return std::unexpected(ok.error());
        // The loads are in the state now.
        if (auto ok = journal.clear(); !ok) return std::unexpected(ok.error());
    }
    return working;
}

// Only coins the chain shows under their keys are paid with or handed over: the others leave
// the working state. Whether any did.
Result<bool> drop_coins_not_on_chain(const Wallet& wallet, RecoveryResult& working,
                                     const CoinSelectionResult& selection) {
    auto gone = coins_not_on_chain(wallet.url(), wallet.vault, working, selection);
    if (!gone) return std::unexpected(std::move(gone.error()));
    std::ranges::sort(*gone, std::greater<>());
    for (std::size_t pos : *gone) {
        err_line("CHAT_V2_PAYMENT_COIN_NOT_ON_CHAIN=" +
                 std::to_string(*working.coins[pos].derivation_index));
        working.coins.erase(working.coins.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    return !gone->empty();
}

// New coin keys: taken past everything known (an earlier pass's included, `handed_out`),
// checked on the chain when no counter is stored, and reserved in the counter file before any
// transaction creates a coin. The first new index.
Result<std::uint32_t> reserve_coin_indices(const Settings& settings, const Wallet& wallet,
                                           const RecoveryResult& working,
                                           const CoinSelectionResult& selection,
                                           std::uint64_t handed_out,
                                           std::optional<std::uint32_t>& counter) {
    const std::uint64_t new_coins = new_coin_count(selection);
    std::uint32_t next_index =
        std::max(next_coin_index(working, counter),
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(
                     handed_out, std::numeric_limits<std::uint32_t>::max())));
    if (!counter) {
        auto unused = first_unused_coin_indices(
            wallet.url(), wallet.vault, next_index, new_coins, [](std::uint32_t index) {
                err_line("CHAT_V2_PAYMENT_COIN_INDEX_IN_USE=" + std::to_string(index));
            });
        if (!unused) return coinage(unused.error());
        next_index = *unused;
    }
    err_line("CHAT_V2_PAYMENT_NEXT_COIN_INDEX=" + std::to_string(next_index));
    if (settings.index_file) {
        const auto reserved = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t{next_index} + new_coins, std::numeric_limits<std::uint32_t>::max()));
        if (auto ok = write_persisted_u32(*settings.index_file, reserved); !ok)
            return std::unexpected(ok.error());
        counter = reserved;
        err_line("CHAT_V2_PAYMENT_RESERVED_NEXT_COIN_INDEX=" + std::to_string(reserved) +
                 " path=" + *settings.index_file);
    }
    return next_index;
}

// The payment as selected, planned and carried out on the chain.
struct Payment {
    CoinSelectionResult selection;
    PaymentPlan plan;
    NextIndexSource next{0};
    TransferExecution executed;
};

// The unloads of `unload`, the state written after each finalized one. Whole coins stay the
// wallet's until they are handed over; Bob's new coins are in the journal until then. A failed
// write here shows again, and fails the run, at the final write. `finalized` counts the unloads
// on the chain.
std::expected<TransferExecution, CoinageError> unload_with_checkpoints(
    const Settings& settings, const Wallet& wallet, const RecoveryResult& working,
    const UnloadIntoCoins& unload, const CoinSelectionResult& selection, const ChatPeer& bob,
    NextIndexSource& next, std::size_t& finalized) {
    const OnFinalized checkpoint = [&](const TransferExecution& so_far) {
        finalized = so_far.hashes.size();
        err_line("CHAT_V2_PAYMENT_CHECKPOINT finalized=" + std::to_string(finalized) +
                 " bob_coin_indices=" + index_list(so_far.memo_entries));
        TransferExecution kept = so_far;
        kept.consumed.clear();
        (void)persist_state(settings, state_after_payment(working, selection, kept, finalized),
                            "CHAT_V2_PAYMENT_CHECKPOINT_LOCAL_STATE");
    };
    return execute_unload_into_coins(wallet.url(), unload.coin_indices,
                                     unload.per_group_allocations, working.coins, working.vouchers,
                                     bob.account_id, next, wallet.vault, checkpoint);
}

// A voucher whose alias was already used (unloaded by a run the state files do not know of) is
// spent: dropped from the working state so the payment is selected again. Only when nothing of
// this selection is on the chain yet, and the refused unload is of that one voucher. The state
// file loses it only once a later transaction of this run is finalized, which a fault refusing
// every proof (not the voucher's) never is. Whether it was dropped.
bool drop_voucher_already_unloaded(const CoinageError& error, std::size_t finalized,
                                   const UnloadIntoCoins& unload, RecoveryResult& working) {
    if (finalized != 0 || !refused_as_bad_proof(error)) return false;
    const auto& group = unload.per_group_allocations.front();
    if (group.voucher_indices.size() != 1 ||
        group.voucher_indices.front() >= working.vouchers.size())
        return false;
    const auto at =
        working.vouchers.begin() + static_cast<std::ptrdiff_t>(group.voucher_indices.front());
    err_line("CHAT_V2_PAYMENT_VOUCHER_ALREADY_UNLOADED=" + std::to_string(at->derivation_index));
    working.vouchers.erase(at);
    return true;
}

// Selects, plans and carries out the payment. Each pass that does not pay drops a coin the chain
// does not show or a voucher whose unload was refused from the working state, so the passes
// end. A failed payment leaves its journal: the next run settles it against the chain.
Result<Payment> pay_on_chain(const Settings& settings, const Wallet& wallet,
                             RecoveryResult& working, Journal& journal, const ChatPeer& bob,
                             std::optional<std::uint32_t>& counter) {
    Payment payment;
    for (;;) {
        auto selected = select_coins(working.coins, working.vouchers, settings.target_cents);
        if (!selected) return coinage(selected.error());
        payment.selection = std::move(*selected);
        err_line("CHAT_V2_PAYMENT_SELECTION=" + debug(payment.selection));

        auto dropped = drop_coins_not_on_chain(wallet, working, payment.selection);
        if (!dropped) return std::unexpected(std::move(dropped.error()));
        if (*dropped) continue;

        auto next_index = reserve_coin_indices(settings, wallet, working, payment.selection,
                                               payment.next.peek(), counter);
        if (!next_index) return std::unexpected(std::move(next_index.error()));

        // Every transaction is in the journal before the first is submitted.
        payment.plan = plan_payment(working, payment.selection, *next_index);
        if (auto ok = journal.set(payment.plan.transactions); !ok)
            return std::unexpected(ok.error());

        payment.next = NextIndexSource(*next_index);
        std::expected<TransferExecution, CoinageError> executed;
        if (const auto* unload = std::get_if<UnloadIntoCoins>(&payment.selection)) {
            std::size_t finalized = 0;
            executed = unload_with_checkpoints(settings, wallet, working, *unload,
                                               payment.selection, bob, payment.next, finalized);
            if (!executed &&
                drop_voucher_already_unloaded(executed.error(), finalized, *unload, working))
                continue;
        } else {
            executed = execute_transfer(wallet.url(), working.coins, payment.selection,
                                        bob.account_id, payment.next, wallet.vault);
        }
        if (!executed) return coinage(executed.error());
        payment.executed = std::move(*executed);
        return payment;
    }
}

// The payment is on the chain: both files are written even when one of them fails. With a
// journal, a failure leaves it for the next run to settle (Bob's coins go back to the wallet);
// without one, Bob's indices are put on record before the failure ends the run.
Result<> write_files_after_payment(const Settings& settings, const RecoveryResult& working,
                                   const Payment& payment, const Journal& journal,
                                   const std::string& bob_indices_line) {
    Result<> files_written;
    if (settings.index_file) {
        const auto advanced = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            payment.next.peek(), std::numeric_limits<std::uint32_t>::max()));
        files_written = write_persisted_u32(*settings.index_file, advanced);
        if (files_written)
            err_line("CHAT_V2_PAYMENT_PERSISTED_NEXT_COIN_INDEX=" + std::to_string(advanced) +
                     " path=" + *settings.index_file);
    }
    const std::size_t all_groups = std::numeric_limits<std::size_t>::max();
    auto state_written = persist_state(
        settings, state_after_payment(working, payment.selection, payment.executed, all_groups),
        "CHAT_V2_PAYMENT_PERSISTED_LOCAL_STATE");
    if (files_written && !state_written) files_written = std::move(state_written);
    if (!files_written && !journal.kept() && !payment.executed.memo_entries.empty())
        err_line(bob_indices_line);
    return files_written;
}

// Bob's coin keys, read from the vault for his memo entries (wiped when the payment is over).
Result<> fill_coin_keys(const CoinageVault& vault, const TransferExecution& executed,
                        CoinKeys& coin_keys) {
    for (const MemoEntry& m : executed.memo_entries) {
        auto key = vault.coin_private_key_material(m.derivation_index);
        if (!key) return coinage(key.error());
        coin_keys.keys.emplace_back(key->span().begin(), key->span().end());
    }
    return {};
}

}  // namespace

Result<> cmd_chat_e2e_v2_payment(Args args) {
    if (auto ok = check_settings({Setting::StatementStore, Setting::Ring, Setting::CoinageLabels,
                                  Setting::CoinageBounds});
        !ok)
        return ok;
    auto flags = read_flags(args);
    if (!flags) return std::unexpected(std::move(flags.error()));
    const Settings settings = settings_from(*flags);
    auto locks = lock_wallet_files(settings);
    if (!locks) return std::unexpected(std::move(locks.error()));

    auto alice = peer_from_flag(*flags, "--alice", "alice");
    if (!alice) return std::unexpected(std::move(alice.error()));
    auto bob = peer_from_flag(*flags, "--bob", "bob");
    if (!bob) return std::unexpected(std::move(bob.error()));
    const std::string label = flags->get("--label").value_or(std::to_string(now_millis()));
    auto sessions = matched_sessions(*alice, *bob);
    if (!sessions) return std::unexpected(std::move(sessions.error()));

    const MobileChatEngine engine;
    auto inbound =
        open_v2_chat(engine, *alice, *bob, sessions->first, sessions->second,
                     {"req-" + label, "chat-e2e-v2-payment request " + label, "accept-" + label,
                      "accepted-" + label, "CHAT_V2_PAYMENT", "v2 payment request text mismatch"});
    if (!inbound) return std::unexpected(std::move(inbound.error()));

    auto wallet = open_wallet(*alice);
    if (!wallet) return std::unexpected(std::move(wallet.error()));
    auto files = read_local_files(settings, wallet->vault);
    if (!files) return std::unexpected(std::move(files.error()));
    Journal journal(settings.journal);
    if (auto ok = settle_earlier_journal(settings, *wallet, journal, *files); !ok) return ok;
    if (auto ok = top_up_unless_skipped(settings, *wallet, journal); !ok) return ok;
    auto working = working_state(settings, *wallet, journal, *files);
    if (!working) return std::unexpected(std::move(working.error()));
    if (auto ok = await_readiness(wallet->url(), wallet->vault, *working, settings.target_cents);
        !ok)
        return ok;

    auto payment = pay_on_chain(settings, *wallet, *working, journal, *bob, files->counter);
    if (!payment) return std::unexpected(std::move(payment.error()));
    const TransferExecution& executed = payment->executed;
    const std::string bob_indices_line =
        "CHAT_V2_PAYMENT_BOB_COIN_INDICES=" + index_list(executed.memo_entries);
    // Bob's coins leave the state below; until his indices are printed, the journal keeps them
    // for the wallet.
    if (auto ok = journal.add(payment->plan.handover); !ok) return ok;
    if (auto ok =
            write_files_after_payment(settings, *working, *payment, journal, bob_indices_line);
        !ok)
        return ok;
    err_line("CHAT_V2_PAYMENT_EXECUTION hashes=" + std::to_string(executed.hashes.size()) +
             " consumed=" + std::to_string(executed.consumed.size()) +
             " change=" + std::to_string(executed.change.size()) +
             " split_hash=" + debug_hash(executed.split_hash) +
             " memo_entries=" + std::to_string(executed.memo_entries.size()));

    // Bob's coin keys: their indices are on record before anything is sent.
    if (executed.memo_entries.empty()) return fail("payment execution produced no memo entries");
    err_line(bob_indices_line);
    // Settled: the state holds the payment's outcome and Bob's coins are named as his.
    if (auto ok = journal.clear(); !ok) return ok;
    CoinKeys coin_keys;
    if (auto ok = fill_coin_keys(wallet->vault, executed, coin_keys); !ok) return ok;
    const Chat chat{engine, *alice, *bob, sessions->first, sessions->second, *inbound, label};
    if (auto ok = send_coin_keys(chat, std::to_string(settings.target_cents), coin_keys.keys); !ok)
        return ok;
    err_line("CHAT_E2E_V2_PAYMENT_RESULT=ok");
    return {};
}

}  // namespace quillon
