// Errors, chain records and the recovery state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "velmora_coinage/error.hpp"
#include "velmora_coinage/records.hpp"
#include "velmora_coinage/state_file.hpp"

namespace {

using namespace velmora_coinage;

// Wallet whose keys fill the saved state; the other phrase later stands for a different wallet.
constexpr const char* kPhrase =
    "bottom drive obey lake curtain smoke basket hold race lonely fit walk";

// Every error must give one text for users (message) and one structural form (debug); strings in
// debug are quoted, with inner quotes escaped.
TEST(CoinageErrorText, DisplayAndDebugForms) {
    struct Case {
        CoinageError error;
        const char* display;
        const char* debug;
    };
    const Case cases[] = {
        {CoinageError::message("a \"b\""), "a \"b\"", "Message(\"a \\\"b\\\"\")"},
        {CoinageError::invalid_entropy_length(15),
         "invalid entropy length: expected 16/20/24/28/32 bytes, got 15",
         "InvalidEntropyLength(15)"},
        {CoinageError::invalid_account_length(31),
         "invalid account ID length: expected 32 bytes, got 31", "InvalidAccountLength(31)"},
        {CoinageError::invalid_voucher_path("/x"), "invalid voucher derivation path: /x",
         "InvalidVoucherPath(\"/x\")"},
        {CoinageError::locked(), "wallet is locked", "Locked"},
        {CoinageError::zero_amount(), "payment amount must be greater than zero", "ZeroAmount"},
        {CoinageError::empty_wallet(), "no coins or vouchers available", "EmptyWallet"},
        {CoinageError::insufficient_funds(), "insufficient funds to cover the requested amount",
         "InsufficientFunds"},
        {CoinageError::no_ready_vouchers(), "vouchers exist but none are ready for withdrawal",
         "NoReadyVouchers"},
        {CoinageError::member_key_already_exists(4),
         "member key already exists on-chain for derivation index 4",
         "MemberKeyAlreadyExists { index: 4 }"},
        {CoinageError::no_free_unload_token(),
         "no free unload token available: all slots consumed for the current period",
         "NoFreeUnloadToken"},
        {CoinageError::voucher_readiness_insufficient(3, 1),
         "voucher readiness insufficient: need 3 ready vouchers, have 1",
         "VoucherReadinessInsufficient { needed: 3, ready: 1 }"},
        {CoinageError::derivation_index_consumed(9), "derivation index 9 already consumed on-chain",
         "DerivationIndexConsumed { index: 9 }"},
        {CoinageError::dispatch_failed("x"), "dispatch failed: x",
         "DispatchFailed { detail: \"x\" }"},
        {CoinageError::chain_query_failed("y"), "chain query failed: y",
         "ChainQueryFailed { detail: \"y\" }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    // A context and its cause read as "context: cause".
    const velmora_substrate::GeneralError nested("runtime version",
                                                 velmora_substrate::GeneralError("refused"));
    // A general error with a cause converts with both parts kept, joined by a colon.
    EXPECT_EQ(CoinageError::from(nested).message(), "runtime version: refused");
}

TEST(CoinageErrorText, DispatchCauseIsKeptBesideTheText) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool assets_balance_low;  // module error of pallet 14, error 0
    };
    // By the case names: the first byte marks a module error, the next two are pallet and error
    // index, the three after must be zero, and bytes after those six are ignored; fewer than six
    // bytes or an empty cause never match.
    const std::vector<Case> cases = {
        {"module 14 error 0 with dispatch info after it", {3, 14, 0, 0, 0, 0, 1, 0}, true},
        {"module 14 error 0 exactly", {3, 14, 0, 0, 0, 0}, true},
        {"another error of the pallet", {3, 14, 1, 0, 0, 0}, false},
        {"another pallet", {3, 13, 0, 0, 0, 0}, false},
        {"error bytes past the index not zero", {3, 14, 0, 0, 0, 1}, false},
        {"not a module error", {2, 14, 0, 0, 0, 0}, false},
        {"cut short", {3, 14, 0, 0, 0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DispatchCause{c.bytes}.is_module_error(14, 0), c.assets_balance_low) << c.name;

    // The text reads as any general error's; the cause rides along, and only from a submission.
    const SubmitError refused(velmora_substrate::GeneralError("dispatch failed"),
                              DispatchCause{{3, 14, 0, 0, 0, 0}});
    const CoinageError lifted = CoinageError::from(refused);
    EXPECT_EQ(lifted.message(), "dispatch failed");
    ASSERT_TRUE(lifted.dispatch_cause());
    EXPECT_TRUE(lifted.dispatch_cause()->is_module_error(14, 0));
    // A plain general error has no cause to carry.
    EXPECT_FALSE(CoinageError::from(velmora_substrate::GeneralError("x")).dispatch_cause());
}

TEST(ChainRecords, DecodersReadFieldsAndNameTheFailingOne) {
    // Value 3, then an age of 16 from the next two bytes, low byte first; 3 bytes are read and the
    // 0xff is left over.
    auto coin = decode_coin_record(std::vector<std::uint8_t>{3, 0x10, 0x00, 0xff});
    ASSERT_TRUE(coin);
    EXPECT_EQ(coin->first.value, 3);
    EXPECT_EQ(coin->first.age, 16);
    EXPECT_EQ(coin->second, 3u);  // the trailing byte is the caller's business
    // A single byte for the two-byte age: the error names the age field.
    EXPECT_TRUE(decode_coin_record(std::vector<std::uint8_t>{3, 1})
                    .error()
                    .starts_with("Could not decode `CoinRecord::age`"));
    EXPECT_TRUE(decode_coin_record(std::vector<std::uint8_t>{})
                    .error()
                    .starts_with("Could not decode `CoinRecord::value`"));
    // Exponents outside 0..14 never become coins (2^255 cents would not even fit).
    EXPECT_EQ(decode_coin_record(std::vector<std::uint8_t>{15, 0, 0}).error(),
              "Could not decode `CoinRecord::value`: coin exponent 15 is outside 0..14");

    // Nine bytes: two four-byte little-endian numbers, the second being included (4), then a
    // presence byte of 0 for immutable_since.
    auto status = decode_ring_status(std::vector<std::uint8_t>{5, 0, 0, 0, 4, 0, 0, 0, 0});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->first.included, 4u);
    // Presence byte 1 followed by eight little-endian bytes gives immutable_since 1.
    auto with_since = decode_ring_status(
        std::vector<std::uint8_t>{5, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(with_since);
    EXPECT_EQ(with_since->first.immutable_since, 1u);
    // A presence byte of 2 is neither absent nor present.
    EXPECT_TRUE(decode_ring_status(std::vector<std::uint8_t>{5, 0, 0, 0, 4, 0, 0, 0, 2})
                    .error()
                    .starts_with("Could not decode `RingStatus::_immutable_since`"));
    // Eleven zero bytes run out while the revision field is being read.
    EXPECT_TRUE(decode_legacy_recycler_state(std::vector<std::uint8_t>(11, 0))
                    .error()
                    .starts_with("Could not decode `LegacyRecyclerState::_revision`"));

    // A value byte, then two four-byte little-endian numbers: {3, 1, 2}.
    auto nine = decode_recycler_location(std::vector<std::uint8_t>{3, 1, 0, 0, 0, 2, 0, 0, 0});
    ASSERT_TRUE(nine);
    EXPECT_EQ(*nine, (RecyclerLocation{3, 1u, 2u}));
    // A lone value byte leaves both optional fields empty.
    auto one = decode_recycler_location(std::vector<std::uint8_t>{5});
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (RecyclerLocation{5, std::nullopt, std::nullopt}));
    // Of ten bytes, the first is read as a one-byte location and the nine after it are refused as
    // trailing.
    EXPECT_EQ(decode_recycler_location(std::vector<std::uint8_t>(10, 1)).error().message(),
              "SCALE decode of recycler value left 9 trailing bytes");
    EXPECT_TRUE(decode_recycler_location(std::vector<std::uint8_t>{})
                    .error()
                    .message()
                    .starts_with("SCALE decode of recycler value: "));
    // 200 is outside the exponent range, and the message says so.
    EXPECT_EQ(decode_recycler_location(std::vector<std::uint8_t>{200}).error().message(),
              "SCALE decode of recycler value: coin exponent 200 is outside 0..14");
}

TEST(SelectionDebug, StructuralForms) {
    // Debug forms print field names and nest, so one selection prints in full on one line.
    EXPECT_EQ(debug(RecyclerKey{3, 0}), "RecyclerKey { exponent: 3, index: 0 }");
    EXPECT_EQ(debug(CoinSelectionResult{ExactMatch{{2, 0}}}),
              "ExactMatch { coin_indices: [2, 0] }");
    EXPECT_EQ(debug(CoinSelectionResult{Split{{1}, 0, {1}, {}}}),
              "Split { whole_coin_indices: [1], overflow_coin_index: 0, target_exponents: [1], "
              "change_exponents: [] }");
    EXPECT_EQ(debug(CoinSelectionResult{UnloadIntoCoins{{}, {{{2, 0}, {2}, {2}, {}}}}}),
              "UnloadIntoCoins { coin_indices: [], per_group_allocations: [RecyclerGroupAllocation "
              "{ recycler_key: RecyclerKey { exponent: 2, index: 0 }, voucher_indices: [2], "
              "recipient_exponents: [2], change_exponents: [] }] }");
}

// One coin at index 3 (exponent 4, 16 cents, age 2), one coin with no index, a degraded voucher at
// index 1 in a ring of seven, and a waiting voucher at index 2 with no location.
RecoveryResult sample(const CoinageVault& vault) {
    RecoveryResult r;
    r.coins.push_back({3, *vault.coin_account_id(3), 4, 16, 2});
    r.coins.push_back({std::nullopt, AccountId{}, 0, 1, 0});
    r.vouchers.push_back({1, *vault.voucher_member_key(1), 2, std::int8_t{2}, 1u, 7u, Degraded{7}});
    r.vouchers.push_back(
        {2, *vault.voucher_member_key(2), 5, std::nullopt, std::nullopt, std::nullopt, Waiting{}});
    r.scanned_up_to = 64;
    return r;
}

TEST(StateFile, WritesTheDocumentedLayoutAndReadsItBack) {
    // An empty result: two-space indentation, with the fields in the order coins, vouchers,
    // scanned_up_to.
    EXPECT_EQ(write_recovery_result({}),
              "{\n  \"coins\": [],\n  \"vouchers\": [],\n  \"scanned_up_to\": 0\n}");
    const auto vault = CoinageVault::from_mnemonic(kPhrase);
    ASSERT_TRUE(vault);
    const RecoveryResult r = sample(*vault);
    const std::string text = write_recovery_result(r);
    // A readiness is written as an object keyed by its variant, and Degraded's count is named
    // member_count.
    EXPECT_NE(text.find("\"readiness\": {\n        \"Degraded\": {\n          \"member_count\": 7\n"
                        "        }\n      }"),
              std::string::npos)
        << text;
    // Account ids are written as JSON number arrays that open onto a new line.
    EXPECT_NE(text.find("\"owner_account\": [\n        "), std::string::npos);
    auto back = read_recovery_result(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
    // Writing what was read gives the same text back.
    EXPECT_EQ(write_recovery_result(*back), text);
    // Every key in the sample was derived from this vault, so the check passes.
    EXPECT_TRUE(check_recovery_entries(*back, *vault));

    // Array forms, unknown keys, nulls and a missing optional key.
    std::string acct = "[0";
    // acct becomes a 32-element array of zeros once it is closed below.
    for (int i = 1; i < 32; ++i)
        acct += ",0";
    acct += "]";
    // Fields in any order, an unknown key skipped, structs given as positional arrays, null for
    // absent optionals, and a coin object with no derivation_index read as having none.
    auto alt = read_recovery_result(
        "{\"extra\": {\"x\": [1]}, \"scanned_up_to\": 5, \"vouchers\": [[1, " + acct +
        ", 3, null, null, null, {\"Ready\": null}]], \"coins\": [{\"owner_account\": " + acct +
        ", \"exponent\": 0, \"cents\": 1, \"age\": 0}, [null, " + acct + ", 1, 2, 3]]}");
    ASSERT_TRUE(alt) << alt.error();
    EXPECT_FALSE(alt->coins[0].derivation_index);
    EXPECT_EQ(alt->coins[1].age, 3);
    EXPECT_EQ(alt->vouchers[0].readiness, VoucherReadiness{Ready{}});
    // Degraded also reads from a one-element array.
    auto degraded_array = read_recovery_result("{\"coins\": [], \"vouchers\": [[1, " + acct +
                                               ", 3, 3, 1, 2, {\"Degraded\": [2]}]], "
                                               "\"scanned_up_to\": 5}");
    ASSERT_TRUE(degraded_array) << degraded_array.error();
    EXPECT_EQ(degraded_array->vouchers[0].readiness, VoucherReadiness{Degraded{2}});
}

TEST(StateFile, RefusesMalformedEntries) {
    // Left without its closing bracket, so each case can add "]" or further elements.
    std::string acct = "[0";
    for (int i = 1; i < 32; ++i)
        acct += ",0";
    // A document with one coin and one voucher, whose readiness is passed in as written.
    auto doc = [&](const std::string& coin, const std::string& readiness = "\"Ready\"") {
        return "{\"coins\": [" + coin + "], \"vouchers\": [[1, " + acct +
               "], 3, null, null, null, " + readiness + "]], \"scanned_up_to\": 5}";
    };
    // A coin object whose exponent and cents default to a matching pair, 2^1 = 2.
    auto coin = [&](const std::string& owner, const std::string& exp = "1",
                    const std::string& cents = "2") {
        return "{\"derivation_index\": 1, \"owner_account\": " + owner + ", \"exponent\": " + exp +
               ", \"cents\": " + cents + ", \"age\": 0}";
    };
    struct Case {
        std::string text;
        std::string error_part;
    };
    // Each case gives a document and a piece of the expected error, and an empty piece means it
    // must load. Byte 256 does not fit an account element, 15 is refused even with cents 32768 =
    // 2^15, cents 5 does not match exponent 2, scanned_up_to 4294967296 = 2^32 is out of range,
    // and 10000 nested brackets stop at 64 levels.
    const std::vector<Case> cases = {
        {doc(coin(acct + "]")), ""},  // the valid baseline
        {doc(coin(acct + ",0]")), "invalid length 33"},
        {doc(coin("[0]")), "invalid length 1"},
        {doc(coin(acct.substr(0, acct.size() - 1) + "256]")), "out of range"},
        {doc(coin("\"0x00\"")), "invalid type: string"},
        {doc(coin(acct + "]", "15", "32768")), "outside 0..14"},
        {doc(coin(acct + "]", "-1", "1")), "outside 0..14"},
        {doc(coin(acct + "]", "2", "5")), "cents 5 is not 2^2"},
        {doc(coin(acct + "]", "1.5")), "invalid type: floating point"},
        {doc(coin(acct + "]"), "\"Degraded\""),
         "expected struct variant VoucherReadiness::Degraded"},
        {doc(coin(acct + "]"), "\"Lost\""), "unknown variant `Lost`"},
        {doc(coin(acct + "]"), "{\"Degraded\": [1, 2]}"),
         "expected struct variant VoucherReadiness::Degraded with 1 element"},
        {"{\"coins\": [], \"coins\": [], \"vouchers\": [], \"scanned_up_to\": 1}",
         "duplicate field `coins`"},
        {"{\"coins\": [], \"vouchers\": []}", "missing field `scanned_up_to`"},
        {"[[], []]", "expected struct RecoveryResult with 3 elements"},
        {"[[], [], 1, 2]", "trailing elements"},
        {"{\"coins\": [[1, " + acct + "], 1]], \"vouchers\": [], \"scanned_up_to\": 1}",
         "expected struct CoinInfo with 5 elements"},
        {"{\"coins\": [], \"vouchers\": [], \"scanned_up_to\": 4294967296}", "out of range"},
        {"{\"coins\": [], ", "line 1, column"},
        {std::string(10000, '[') + std::string(10000, ']'), "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        auto r = read_recovery_result(c.text);
        // The baseline has to load, or the refusals after it would show nothing.
        if (c.error_part.empty()) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
}

TEST(StateFile, SavedAtomicallyAndCheckedAgainstTheVaultOnLoad) {
    namespace fs = std::filesystem;
    // A directory per process, cleared first, so separate runs never see each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-state-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / "recovery.json";
    const auto vault = CoinageVault::from_mnemonic(kPhrase);
    const auto other = CoinageVault::from_mnemonic(
        "legal winner thank year wave sausage worth useful legal winner thank yellow");
    ASSERT_TRUE(vault && other);
    const RecoveryResult r = sample(*vault);
    ASSERT_TRUE(save_recovery_state(file, r));
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    auto loaded = load_recovery_state(file, *vault);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, r);

    // The other wallet derives a different key for index 3, so the very first coin fails the
    // check.
    auto foreign = load_recovery_state(file, *other);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(),
              "coin 0 of the state file: owner account is not the key of derivation index 3");
    // The same sample, but voucher 0 now claims index 2 while keeping index 1's key.
    RecoveryResult swapped = r;
    swapped.coins.clear();
    swapped.vouchers[0].derivation_index = 2;
    ASSERT_TRUE(save_recovery_state(file, swapped));
    EXPECT_EQ(load_recovery_state(file, *vault).error().message(),
              "voucher 0 of the state file: member key is not the key of derivation index 2");

    // A missing file reports its path together with the system's error text.
    EXPECT_TRUE(load_recovery_state(dir / "absent.json", *vault)
                    .error()
                    .message()
                    .ends_with("absent.json: No such file or directory"));
    // A FIFO in the file's place is refused at once, not waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    EXPECT_TRUE(load_recovery_state(dir / "fifo.json", *vault)
                    .error()
                    .message()
                    .ends_with("fifo.json: not a regular file of at most " +
                               std::to_string(kMaxStateFileBytes) + " bytes"));
    // A regular file whose size reads 0 but whose content runs to gigabytes is cut off at the
    // bound while reading.
    if (::access("/proc/self/pagemap", R_OK) == 0) {
        // Runs only where this file can be read.
        EXPECT_TRUE(load_recovery_state("/proc/self/pagemap", *vault)
                        .error()
                        .message()
                        .ends_with("pagemap: file grew past the size limit"));
    }
    // Removes the directory with everything made in it, the FIFO included.
    fs::remove_all(dir);
}

}  // namespace
