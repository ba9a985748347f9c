// Recovery, funding, onboarding, transfers and unloads against the stand-in Coinage node with
// its pallet model: loads carry ring-VRF ownership signatures and unloads carry ring proofs,
// both checked on the node by verifiablejs (ring proofs in the small domain).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "velmora_coinage/payments.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/standin.hpp"

namespace {

using namespace velmora_coinage;
using velmora_test::hex;

// Wallet under test; every coin account, voucher member key and public account below comes from it
// through vault().
constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
// A second wallet, used for the other ring members and as payee, so its keys never match the first
// wallet's.
constexpr const char* kOtherPhrase =
    "bottom drive obey lake curtain smoke basket hold race lonely fit walk";

struct Node {
    explicit Node(std::vector<std::string> extra = {})
        : node("coinage-chain/node.mjs", args(extra)) {}
    // Takes the extra flags by value so "--pallet on" can go in front without changing the
    // caller's list, so every node in this file runs the pallet model.
    static std::vector<std::string> args(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--pallet", "on"});
        return extra;
    }
    std::string url() const { return node.url(); }
    // Gives the coin account at this derivation index a coin; value is an exponent, so the coin is
    // worth 2^value cents (value 3 is 8 cents), and age defaults to 0.
    void coin(const CoinageVault& v, std::uint32_t index, int value, int age = 0) {
        node.command("coin 0x" + hex(*v.coin_account_id(index)) + " " + std::to_string(value) +
                     " " + std::to_string(age));
    }
    // Adds this index's voucher member key to the ring for the given value; the command puts the
    // value before the key, the other way round from the coin command.
    void member(const CoinageVault& v, std::uint32_t index, int value) {
        node.command("member " + std::to_string(value) + " 0x" + hex(*v.voucher_member_key(index)));
    }
    // Reads the owner's coin straight from the CoinsByOwner storage map instead of going through
    // recovery, so tests can check what the node really holds after a transfer.
    std::optional<CoinRecord> coin_of(const AccountId& owner) {
        // Opens a new connection on each call; .value() expects the node to be reachable, and
        // every caller here relies on that.
        auto chain = CoinageChainClient::connect(url()).value();
        auto raw =
            chain.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(owner.begin(), owner.end())});
        // A failed query marks the test as failed but still returns nullopt below, so the caller's
        // own check sees an absent coin.
        EXPECT_TRUE(raw) << raw.error().to_string();
        if (!raw || !*raw) return std::nullopt;
        // The decoder returns the record together with the number of bytes it read; only the
        // record is kept.
        return decode_coin_record(**raw)->first;
    }
    velmora_test::StandIn node;
};

// Built once on first use and shared by all tests; each test starts its own node, so only the
// chain state changes between tests.
const CoinageVault& vault() {
    static const CoinageVault v = CoinageVault::from_mnemonic(kPhrase).value();
    return v;
}
// Built once like vault(), from the second phrase.
const CoinageVault& other() {
    static const CoinageVault v = CoinageVault::from_mnemonic(kOtherPhrase).value();
    return v;
}

TEST(CoinageStandIn, RecoveryScansWindowsAndReadsVoucherState) {
    Node n;
    // Scans from index 0 in windows of 32 and stops after two windows in a row hold nothing; on
    // the empty wallet that is 2 × 32, so scanned_up_to is 64.
    const RecoveryScanOptions options{0, 32, 2};
    // An empty wallet: two empty windows.
    auto empty = recover_coins_and_vouchers(n.url(), 1000, vault(), options);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->coins.empty() && empty->vouchers.empty());
    EXPECT_EQ(empty->scanned_up_to, 64u);

    n.coin(vault(), 0, 3, 7);
    // Exponent 14 is 2^14 = 16384 cents, the largest exponent the coin decoder accepts.
    n.coin(vault(), 40, 14);
    n.coin(vault(), 130, 1);  // beyond two empty windows after 40: not found
    n.member(vault(), 1, 2);  // one member in ring 0 of value 2
    // Coins 0 and 40 fill the windows [0,32) and [32,64); [64,96) and [96,128) are empty, so the
    // scan ends at 128 and never reaches 130.
    auto found = recover_coins_and_vouchers(n.url(), 1000, vault(), options);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->coins.size(), 2u);
    // CoinInfo in order: derivation index, owner account, exponent, cents and age; exponent 3
    // gives 8 cents, and the age of 7 set above comes back unchanged.
    EXPECT_EQ(found->coins[0], (CoinInfo{0, *vault().coin_account_id(0), 3, 8, 7}));
    EXPECT_EQ(found->coins[1].derivation_index, 40u);
    EXPECT_EQ(found->coins[1].cents, 16384u);
    EXPECT_EQ(found->scanned_up_to, 128u);
    ASSERT_EQ(found->vouchers.size(), 1u);
    // VoucherInfo in order: derivation index 1, member key, exponent 2, recycler value 2, ring
    // index 0, ring member count 1, and readiness Degraded with that same count, because the
    // voucher is alone in its ring.
    EXPECT_EQ(found->vouchers[0], (VoucherInfo{1, *vault().voucher_member_key(1), 2, std::int8_t{2},
                                               0u, 1u, Degraded{1}}));

    // Nine more members make the ring ready.
    for (std::uint32_t i = 0; i < 9; ++i)
        n.member(other(), i, 2);
    // Each query is {not-before time, derivation index, exponent}, checked at time 1000: index 1
    // now shares a ring with nine others, index 0 has no member on chain, and the third query's
    // not-before time of 5000 comes after 1000.
    auto ready = query_vouchers(n.url(), vault(), {{0, 1, 2}, {0, 0, 2}, {5000, 1, 2}}, 1000);
    ASSERT_TRUE(ready) << ready.error().message();
    EXPECT_EQ(ready->at(0).readiness, VoucherReadiness{Ready{}});
    EXPECT_EQ(ready->at(0).ring_member_count, 10u);
    EXPECT_EQ(ready->at(1).readiness, VoucherReadiness{Missing{}});
    // A missing voucher has neither a recycler value nor a ring index.
    EXPECT_FALSE(ready->at(1).recycler_value || ready->at(1).ring_index);
    EXPECT_EQ(ready->at(2).readiness, VoucherReadiness{Waiting{}});  // before its not-before time

    // Index 1 is taken but index 0 is free, so the answer is 0.
    EXPECT_EQ(*next_safe_voucher_index(n.url(), vault(), 256), 0u);
    n.member(vault(), 0, 2);
    // With indices 0 and 1 both taken the next free index is 2; the two calls after it show the
    // answer is capped by the last argument, 1 giving 1 and 0 giving 0.
    EXPECT_EQ(*next_safe_voucher_index(n.url(), vault(), 256), 2u);
    EXPECT_EQ(*next_safe_voucher_index(n.url(), vault(), 1), 1u);
    EXPECT_EQ(*next_safe_voucher_index(n.url(), vault(), 0), 0u);

    // View functions that fail: the runtime's answer is reported, with nothing to fall back to.
    n.node.command("fail-views on");
    // This node has no legacy storage, so when a view fails the query as a whole fails.
    auto failing = query_vouchers(n.url(), vault(), {{0, 1, 2}}, 1000);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message(), "runtime view function returned dispatch error: 0x00");
    // An unreachable node is an error, never an empty wallet.
    n.node.kill();
    auto gone = recover_coins_and_vouchers(n.url(), 1000, vault(), options);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().message().starts_with("failed to connect to "))
        << gone.error().message();
}

TEST(CoinageStandIn, FundingAndOnboardingIntoRecyclers) {
    Node n;
    // The wallet's own public account gets the testnet funds, and onboarding later pays from it.
    const AccountId dest = *vault().public_account_id();
    auto funded = fund_testnet_account(n.url(), "//Alice", dest, 1, 10, uint128{50000413}, 5, 6);
    ASSERT_TRUE(funded) << funded.error().message();
    // Asset id 50000413 with a nonzero amount asks for both a native and an asset transfer, and
    // both are reported.
    EXPECT_TRUE(funded->native && funded->asset);
    auto native_only = fund_testnet_account(n.url(), "//Alice", dest, 1, 10, std::nullopt, 0, 6);
    ASSERT_TRUE(native_only) << native_only.error().message();
    EXPECT_FALSE(native_only->asset);
    // An asset amount (1, second to last) with no asset id is refused; the native-only call above
    // passes 0 there and succeeds.
    EXPECT_EQ(
        fund_testnet_account(n.url(), "//Alice", dest, 0, 10, std::nullopt, 1, 6).error().message(),
        "asset transfer requested without asset_id");
    // Makes the node fail dispatch with the given encoded error bytes; the expected text below
    // shows the client naming that error and its pallet.
    n.node.command("dispatch fail 0x030e00000000");
    auto low = fund_testnet_account(n.url(), "//Alice", dest, 0, 10, uint128{7}, 1, 6);
    ASSERT_FALSE(low);
    EXPECT_TRUE(low.error().message().starts_with(
        "pUSD testnet funding failed: configured faucet account has insufficient asset balance "
        "(Assets.BalanceLow)."))
        << low.error().message();
    // The given URI contains the word "phrase", and the check below requires the error text to
    // lack that word, so the input is not repeated in the message.
    auto bad_uri =
        fund_testnet_account(n.url(), "not a phrase at all//x", dest, 1, 0, std::nullopt, 0, 0);
    ASSERT_FALSE(bad_uri);
    EXPECT_EQ(bad_uri.error().message().find("phrase"), std::string::npos)
        << bad_uri.error().message();

    // 7 cents: vouchers of 1, 2 and 4 cents at indices 3, 4 and 5.
    auto onboarded = onboard_public_funds(n.url(), vault(), 7, 3);
    // The amount is split into its binary digits, one voucher for each set bit from the lowest up,
    // at consecutive indices from the last argument: 7 = 1 + 2 + 4 gives exponents 0, 1 and 2 at
    // indices 3, 4 and 5.
    ASSERT_TRUE(onboarded) << onboarded.error().message();
    ASSERT_EQ(onboarded->loaded.size(), 3u);
    EXPECT_FALSE(onboarded->error);
    // VoucherQuery is {not-before time, derivation index, exponent}; the third load is the 4-cent
    // voucher at index 5.
    EXPECT_EQ(onboarded->loaded[2].voucher, (VoucherQuery{0, 5, 2}));
    std::vector<VoucherQuery> queries;
    for (const auto& l : onboarded->loaded)
        queries.push_back(l.voucher);
    auto vouchers = query_vouchers(n.url(), vault(), queries, 1000);
    ASSERT_TRUE(vouchers) << vouchers.error().message();
    for (const auto& v : *vouchers) {
        // Each exponent has a ring of its own here, so each voucher is the only member of its
        // ring.
        EXPECT_EQ(v.readiness, VoucherReadiness{Degraded{1}});
        EXPECT_EQ(v.recycler_value, v.exponent);
    }
    // Onboarding used indices 3 to 5, so index 0 is still free.
    EXPECT_EQ(*next_safe_voucher_index(n.url(), vault(), 256), 0u);

    // A load the node refuses (the member key is loaded already) is reported in the result and
    // ends the onboarding; earlier loads stay.
    auto again = onboard_public_funds(n.url(), vault(), 3, 2);
    // 3 cents from index 2: the 1-cent voucher at index 2 loads, then the 2-cent one at index 3
    // meets the key loaded above; the call still succeeds and reports the refusal in its fields.
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->loaded.size(), 1u);
    EXPECT_EQ(again->failed_exponent, std::int8_t{1});
    EXPECT_EQ(again->failed_derivation_index, 3u);
    EXPECT_EQ(again->error, "runtime validation failed: Invalid(Call)");

    // Loads wait in the pending list until the node includes them; meanwhile the location names
    // only the coin value and no ring 0..64 lists the member.
    n.node.command("pending-loads on");
    // Index 10, exponent 4 (16 cents); the call succeeds even though the node only queues the
    // load.
    ASSERT_TRUE(load_recycler_with_external_asset(n.url(), vault(), 10, 4));
    auto waiting = query_vouchers(n.url(), vault(), {{0, 10, 4}}, 1000);
    ASSERT_TRUE(waiting) << waiting.error().message();
    EXPECT_EQ(waiting->at(0).readiness, VoucherReadiness{Waiting{}});
    EXPECT_EQ(waiting->at(0).recycler_value, std::int8_t{4});
    EXPECT_FALSE(waiting->at(0).ring_index);
    // Moves the queued loads into their rings, after which the same query sees a one-member ring.
    n.node.command("include");
    EXPECT_EQ(query_vouchers(n.url(), vault(), {{0, 10, 4}}, 1000)->at(0).readiness,
              VoucherReadiness{Degraded{1}});

    EXPECT_EQ(load_recycler_with_external_asset(n.url(), vault(), 11, 15).error().message(),
              "invalid voucher exponent 15");
    // The exponent -1 is shown as 255, its byte read as unsigned.
    EXPECT_EQ(load_recycler_with_external_asset(n.url(), vault(), 11, -1).error().message(),
              "invalid voucher exponent 255");
    EXPECT_EQ(onboard_public_funds(n.url(), vault(), 0, 0).error().message(),
              "amount must be greater than zero");
    // Three cents need two indices, 4294967295 and the one after it, and the second does not fit
    // in 32 bits.
    EXPECT_EQ(onboard_public_funds(n.url(), vault(), 3, 4294967295u).error().message(),
              "derivation index range would overflow");
}

// The node that keeps balances: only its faucet can fund, loads are paid in the asset, and the
// chain, its balances and the record of every coin owner outlive a restart through the chain file.
TEST(CoinageStandIn, FaucetBalancesAndALedgerThatOutlivesTheNode) {
    // The node's only faucet; it is passed to the node and also used below as the funding URI.
    const std::string faucet =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "about";
    // The process id in the name keeps parallel runs from sharing a chain file, and removing it
    // first means no earlier chain is loaded.
    const auto file = std::filesystem::temp_directory_path() /
                      ("coinage-chain-" + std::to_string(::getpid()) + ".json");
    std::filesystem::remove(file);
    Node n({"--faucet", faucet, "--chain-file", file.string()});
    const AccountId dest = *vault().public_account_id();
    const std::string account = "0x" + hex(dest);

    // //Alice is not this node's faucet, so funding fails.
    auto poor = fund_testnet_account(n.url(), "//Alice", dest, 0, 10, uint128{50000413}, 1, 18);
    ASSERT_FALSE(poor);
    EXPECT_TRUE(poor.error().message().starts_with("pUSD testnet funding failed"))
        << poor.error().message();
    // Even the faucet is refused when asked for asset 7.
    auto other_asset = fund_testnet_account(n.url(), faucet, dest, 0, 10, uint128{7}, 1, 18);
    ASSERT_FALSE(other_asset);
    auto funded = fund_testnet_account(n.url(), faucet, dest, 1, 10, uint128{50000413}, 1, 18);
    ASSERT_TRUE(funded) << funded.error().message();
    // The balance command reports the native balance, then the asset balance; the loads below
    // lower only the second.
    EXPECT_EQ(n.node.command("balance " + account), "balance 10000000000 1000000000000000000");

    // One whole unit pays for 100 cents of vouchers (64, 32 and 4), and not a cent more.
    auto loaded = onboard_public_funds(n.url(), vault(), 100, 0);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // 100 = 4 + 32 + 64, so exponents 2, 5 and 6 at indices 0, 1 and 2.
    EXPECT_EQ(loaded->loaded.size(), 3u);
    EXPECT_FALSE(loaded->error);
    // The three loads used the whole asset balance.
    EXPECT_EQ(n.node.command("balance " + account), "balance 10000000000 0");
    // With nothing left to pay, the first load is refused: the call still returns a result, with
    // nothing loaded and its error set.
    auto unpaid = onboard_public_funds(n.url(), vault(), 1, 3);
    ASSERT_TRUE(unpaid) << unpaid.error().message();
    EXPECT_TRUE(unpaid->loaded.empty());
    EXPECT_TRUE(unpaid->error);

    // Coins by account or by secret key; an owner that received coins twice is reported.
    n.coin(vault(), 0, 3);
    n.coin(vault(), 1, 2);
    // So far two owners have each received one coin, so none is reused.
    EXPECT_EQ(n.node.command("reused"), "reused 0");
    // key0 is the first 64 bytes of index 0's private key material in hex; the owned command
    // accepts such keys as well as accounts.
    auto secret = vault().coin_private_key_material(0).value();
    const std::string key0 = "0x" + hex(std::span<const std::uint8_t>(secret.data(), 64));
    const std::string account1 = "0x" + hex(*vault().coin_account_id(1));
    // Keys and accounts may be mixed, and key0 given twice counts once: coins 0 (8 cents) and 1 (4
    // cents) make 12 cents in 2 coins.
    EXPECT_EQ(n.node.command("owned " + key0 + " " + account1 + " " + key0), "owned 12 2");
    EXPECT_EQ(n.node.command("owned 0x" + hex(*vault().coin_account_id(2))), "owned 0 0");
    // A second coin for index 1's account, now with exponent 1: the account is listed as reused,
    // and after the restart its record reads 2 cents (8 + 2 = 10).
    n.coin(vault(), 1, 1);
    EXPECT_EQ(n.node.command("reused"), "reused 1 " + account1);

    // Restarts the process, which reloads from the chain file; every check after it reads state
    // written before the restart.
    n.node.restart();
    EXPECT_EQ(n.node.command("balance " + account), "balance 10000000000 0");
    EXPECT_EQ(n.node.command("reused"), "reused 1 " + account1);
    EXPECT_EQ(n.node.command("owned " + key0 + " " + account1), "owned 10 2");
    // Index 2 with exponent 6 is the 64-cent voucher from the 100-cent onboarding; its ring
    // survived the restart.
    auto vouchers = query_vouchers(n.url(), vault(), {{0, 2, 6}}, 1000);
    ASSERT_TRUE(vouchers) << vouchers.error().message();
    EXPECT_EQ(vouchers->at(0).readiness, VoucherReadiness{Degraded{1}});
    // The faucet's nonce went on: it funds again after the restart.
    EXPECT_TRUE(fund_testnet_account(n.url(), faucet, dest, 1, 10, std::nullopt, 0, 18));
    // The chain file is removed so later runs with the same process id start empty.
    std::filesystem::remove(file);
}

TEST(CoinageStandIn, ExactTransferAndSplit) {
    Node n;
    n.coin(vault(), 0, 3, 4);  // 8 cents
    n.coin(vault(), 1, 2);     // 4 cents
    // Recovery lists coins in derivation-index order, so position 0 is the 8-cent coin and
    // position 1 the 4-cent one.
    auto wallet = recover_coins_and_vouchers(n.url(), 1000, vault(), {0, 32, 2}).value();
    const AccountId payee = *other().public_account_id();

    // 12 cents is exactly 8 + 4, so both coins go whole.
    auto exact = select_coins(wallet.coins, wallet.vouchers, 12).value();
    // Hands out fresh derivation indices from 100 upward and is shared by every transfer in this
    // test.
    NextIndexSource next(100);
    // Nothing listens on port 1, so success shows that whole-coin transfers never contact the
    // node; they take no index from next either, since the split below still gets 100.
    auto handed = execute_transfer("ws://127.0.0.1:1", wallet.coins, exact, payee, next, vault());
    ASSERT_TRUE(handed) << handed.error().message();  // no connection for whole coins
    EXPECT_EQ(handed->consumed, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(handed->memo_entries[0], (MemoEntry{*vault().coin_account_id(0), payee, 0}));
    EXPECT_FALSE(handed->split_hash);

    // 10 cents: the 8 whole, the 4 split into 2 for the payee and 2 change.
    auto split = select_coins(wallet.coins, wallet.vouchers, 10).value();
    // 10 = 8 + 2: the 8-cent coin goes whole and the 4-cent coin is split into two coins of
    // exponent 1.
    ASSERT_TRUE(std::holds_alternative<Split>(split)) << debug(split);
    auto done = execute_transfer(n.url(), wallet.coins, split, payee, next, vault());
    ASSERT_TRUE(done) << done.error().message();
    ASSERT_TRUE(done->split_hash);
    // Only the split is submitted, so there are no other transaction hashes.
    EXPECT_TRUE(done->hashes.empty());
    EXPECT_EQ(done->consumed, (std::vector<std::uint32_t>{0, 1}));
    ASSERT_EQ(done->memo_entries.size(), 2u);
    // The payee's half of the split is the coin at index 100, the first index next gives out.
    EXPECT_EQ(done->memo_entries[1], (MemoEntry{*vault().coin_account_id(1), payee, 100}));
    ASSERT_EQ(done->change.size(), 1u);
    // The change coin takes index 101: exponent 1, 2 cents, age 1.
    EXPECT_EQ(done->change[0], (CoinInfo{101, *vault().coin_account_id(101), 1, 2, 1}));
    // The split coin's record is gone; both new coins below hold exponent 1, that is 2 cents each.
    EXPECT_FALSE(n.coin_of(*vault().coin_account_id(1)));
    EXPECT_EQ(n.coin_of(*vault().coin_account_id(100))->value, 1);
    EXPECT_EQ(n.coin_of(*vault().coin_account_id(101))->value, 1);

    // The same split again: the coin is gone and the node refuses it.
    auto spent = execute_transfer(n.url(), wallet.coins, split, payee, next, vault());
    // The selection still points at coin 1, which was spent above, so the node refuses the
    // payment.
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().message(), "runtime validation failed: Invalid(Payment)");

    // Only two coins were recovered, so whole-coin position 7 does not exist.
    EXPECT_EQ(execute_transfer(n.url(), wallet.coins, Split{{7}, 0, {0}, {}}, payee, next, vault())
                  .error()
                  .message(),
              "coin index 7 out of range");
    // A copy in which the second coin has lost its derivation index, so both the whole-coin path
    // and the split path can be shown to need it.
    std::vector<CoinInfo> unindexed = wallet.coins;
    unindexed[1].derivation_index.reset();
    EXPECT_EQ(execute_transfer(n.url(), unindexed, ExactMatch{{1}}, payee, next, vault())
                  .error()
                  .message(),
              "coin at index 1 has no derivation index");
    EXPECT_EQ(execute_transfer(n.url(), unindexed, Split{{}, 1, {0}, {}}, payee, next, vault())
                  .error()
                  .message(),
              "overflow coin has no derivation index");
    // execute_transfer takes no VRF provider, so an unload selection is refused outright.
    EXPECT_EQ(execute_transfer(n.url(), wallet.coins, UnloadIntoCoins{}, payee, next, vault())
                  .error()
                  .message(),
              "UnloadIntoCoins via execute_transfer requires a VrfProvider; use "
              "execute_unload_into_coins directly.");
}

TEST(CoinageStandIn, UnloadIntoCoinsWithRingProofsAndFreeTokens) {
    // Ring proofs use the small domain for this test only; the setting is restored when the guard
    // is destroyed.
    velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", "small");
    Node n;
    // Other members first, then the wallet's voucher of 2 cents: the location's revision is the
    // ring's current one.
    for (std::uint32_t i = 0; i < 3; ++i)
        n.member(other(), i, 1);
    // 2 cents become one exponent-1 voucher at index 0, joining the three other members, so the
    // readiness below counts 3 + 1 = 4.
    auto loaded = onboard_public_funds(n.url(), vault(), 2, 0);
    ASSERT_TRUE(loaded && loaded->loaded.size() == 1u)
        << (loaded ? *loaded->error : loaded.error().message());
    auto vouchers = query_vouchers(n.url(), vault(), {{0, 0, 1}}, 1000).value();
    ASSERT_EQ(vouchers[0].readiness, VoucherReadiness{Degraded{4}});
    const AccountId payee = *other().public_account_id();

    // 1 cent from a 2-cent voucher: one coin for the payee, one change coin.
    auto selection = select_coins({}, vouchers, 1).value();
    const auto& unload = std::get<UnloadIntoCoins>(selection);
    // The payee's coin takes index 20 and the change coin takes 21.
    NextIndexSource next(20);
    // The ring-revision view answers a stale revision: the location's revision is tried next.
    n.node.command("view-revision-offset 3");
    auto done =
        execute_unload_into_coins(n.url(), unload.coin_indices, unload.per_group_allocations, {},
                                  vouchers, payee, next, vault());
    ASSERT_TRUE(done) << done.error().message();
    // One submission carries the whole unload: one hash and no split.
    ASSERT_EQ(done->hashes.size(), 1u);
    EXPECT_FALSE(done->split_hash);
    ASSERT_EQ(done->memo_entries.size(), 1u);
    // The memo names the wallet's public account as sender rather than a coin account.
    EXPECT_EQ(done->memo_entries[0], (MemoEntry{*vault().public_account_id(), payee, 20}));
    ASSERT_EQ(done->change.size(), 1u);
    EXPECT_EQ(done->change[0].derivation_index, 21u);
    // Both new coins have exponent 0: 1 cent for the payee and 1 cent of change from the 2-cent
    // voucher.
    EXPECT_EQ(n.coin_of(*vault().coin_account_id(20))->value, 0);
    EXPECT_EQ(n.coin_of(*vault().coin_account_id(21))->value, 0);

    // The token slot it used is consumed: the next search finds slot 1.
    auto chain = CoinageChainClient::connect(n.url()).value();
    const auto now = current_unix_seconds().value();
    // Searches this account's unload-token slots valid at this time.
    auto token = resolve_free_unload_token(chain, *vault().public_account_id(), now);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->slot, 1u);

    // The same voucher again: its alias is spent and the node refuses the proof.
    n.node.command("view-revision-offset 0");
    // A new source from 30 keeps the replay's coin indices apart from 20 and 21, so only the spent
    // alias can make the proof fail.
    NextIndexSource more(30);
    auto replay =
        execute_unload_into_coins(n.url(), unload.coin_indices, unload.per_group_allocations, {},
                                  vouchers, payee, more, vault());
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(), "runtime validation failed: Invalid(BadProof)");

    // Position errors, before anything is built.
    const std::vector<RecyclerGroupAllocation> bad_position{{{1, 0}, {5}, {0}, {}}};
    EXPECT_EQ(
        execute_unload_into_coins(n.url(), {}, bad_position, {}, vouchers, payee, more, vault())
            .error()
            .message(),
        "voucher index 5 out of range");
    // Asks for coin position 3 when no coins are given.
    const std::vector<std::size_t> bad_coin{3};
    EXPECT_EQ(execute_unload_into_coins(n.url(), bad_coin, {}, {}, vouchers, payee, more, vault())
                  .error()
                  .message(),
              "coin index 3 out of range");
    // A group with no voucher positions has nothing to unload.
    const std::vector<RecyclerGroupAllocation> no_vouchers{{{1, 0}, {}, {0}, {}}};
    EXPECT_EQ(
        execute_unload_into_coins(n.url(), {}, no_vouchers, {}, vouchers, payee, more, vault())
            .error()
            .message(),
        "recycler group has no voucher indices");

    // Every slot of every valid period consumed.
    const std::string account = "0x" + hex(*vault().public_account_id());
    // valid_periods lists each period a token may still count for at this time; filling every slot
    // of each leaves no free slot.
    for (std::uint32_t period : valid_periods(now, kUnloadPeriodSeconds))
        for (std::uint32_t slot = 0; slot < kUnloadSlots; ++slot)
            n.node.command("consume-token " + std::to_string(period) + " " + account + " " +
                           std::to_string(slot));
    EXPECT_EQ(resolve_free_unload_token(chain, *vault().public_account_id(), now).error().message(),
              "no free unload token slot available");
}

TEST(CoinageStandIn, RecyclerContextIsASettingTheRuntimeMustShare) {
    velmora_test::ScopedEnv domain("COBREL_RING_DOMAIN", "small");
    // Exactly 32 bytes long, the length COINAGE_RECYCLER_CONTEXT must have.
    const std::string label = "another/recycler/context/label/0";
    Node n({"--recycler-context", label});
    // Onboards one 1-cent voucher at index 0.
    ASSERT_TRUE(onboard_public_funds(n.url(), vault(), 1, 0)->loaded.size() == 1u);
    auto vouchers = query_vouchers(n.url(), vault(), {{0, 0, 0}}, 1000).value();
    const auto selection = select_coins({}, vouchers, 1).value();
    const auto& unload = std::get<UnloadIntoCoins>(selection);
    const AccountId payee = *other().public_account_id();
    NextIndexSource next(0);
    // Runs the same unload again each time; the environment is read at each call, so each scoped
    // setting below changes only the run inside its scope.
    auto run = [&] {
        return execute_unload_into_coins(n.url(), {}, unload.per_group_allocations, {}, vouchers,
                                         payee, next, vault());
    };
    // The default label: the node's verifier refuses proofs made for another context.
    EXPECT_EQ(run().error().message(), "runtime validation failed: Invalid(BadProof)");
    {
        velmora_test::ScopedEnv bad("COINAGE_RECYCLER_CONTEXT", "short");
        // Any length other than 32 bytes is refused, and "short" has 5.
        EXPECT_EQ(run().error().message(), "COINAGE_RECYCLER_CONTEXT must be 32 bytes, got 5");
    }
    // Lasts until the end of the test; the client then uses the node's label and the proof is
    // accepted.
    velmora_test::ScopedEnv context("COINAGE_RECYCLER_CONTEXT", label);
    auto done = run();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->hashes.size(), 1u);
}

TEST(CoinageStandIn, LegacyRingStateWhenTheRuntimeRefusesViews) {
    // Turns on the node's older storage layout, which the client falls back to for ring state when
    // views fail.
    Node n({"--legacy-storage", "on"});
    for (std::uint32_t i = 0; i < 2; ++i)
        n.member(other(), i, 3);
    // 8 cents become one exponent-3 voucher at index 0, in the ring with the two other members.
    ASSERT_EQ(onboard_public_funds(n.url(), vault(), 8, 0)->loaded.size(), 1u);
    n.node.command("pending-loads on");
    // Index 1, exponent 3, left in the pending list.
    ASSERT_TRUE(load_recycler_with_external_asset(n.url(), vault(), 1, 3));
    // The view functions answer a dispatch error: ring size and pending list come from storage.
    n.node.command("fail-views on");
    auto v = query_vouchers(n.url(), vault(), {{0, 0, 3}}, 1000);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->at(0).readiness, VoucherReadiness{Degraded{3}});
    EXPECT_EQ(v->at(0).ring_member_count, 3u);
    // The ring index and member count come from storage alone: 2 others + 1 = 3.
    EXPECT_EQ(v->at(0).ring_index, 0u);
    // The pending voucher's ring cannot be searched without the views: the error is reported.
    auto pending = query_vouchers(n.url(), vault(), {{0, 1, 3}}, 1000);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().message(), "runtime view function returned dispatch error: 0x00");
    n.node.command("fail-views off");
    // With the views back, the pending voucher reads as waiting.
    EXPECT_EQ(query_vouchers(n.url(), vault(), {{0, 1, 3}}, 1000)->at(0).readiness,
              VoucherReadiness{Waiting{}});
}

}  // namespace
