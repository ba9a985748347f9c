// Recovery against a scripted node that plays the hostile side: a coin or a voucher under every
// key cannot keep a scan going past its bounds, and a record no coin of this kit can be is
// skipped and reported instead of failing the wallet.
#include <gtest/gtest.h>

#include "metadata_builder.hpp"
#include "scripted.hpp"
#include "velmora_coinage/recovery.hpp"
#include "velmora_coinage/settings.hpp"
#include "velmora_test/env.hpp"
#include "velmora_test/hex.hpp"

// Its own namespace: the test files of an executable are compiled together in batches.
namespace recovery_test {

namespace {

using namespace velmora_coinage;
using coinage_test::ScriptedTransport;

constexpr const char* kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

std::string quoted(const std::string& hex) {
    return "\"" + hex + "\"";
}

const CoinageVault& vault() {
    static const CoinageVault v = CoinageVault::from_mnemonic(kPhrase).value();
    return v;
}

struct Node {
    Node() {
        t->on("chain_getBlockHash", quoted("0x" + std::string(64, '1')));
        t->on("state_getRuntimeVersion", R"({"specVersion":7,"transactionVersion":1})");
        t->on("state_getMetadata",
              quoted("0x" + velmora_test::hex(coinage_test::coinage_runtime().builder.build(16))));
        // Ring queries: no members, no ring status.
        t->on("state_call", quoted("0x000400"));
    }
    ChainConnector connector() const {
        return [t = t](std::string_view) {
            return CoinageChainClient::connect_with("http://node", t);
        };
    }
    std::size_t count(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& m : t->methods())
            n += m == method;
        return n;
    }
    // Storage answers in order; the last keeps answering.
    void storage(const std::vector<std::string>& values) {
        t->on("state_getStorage", values.front());
        for (std::size_t i = 1; i < values.size(); ++i)
            t->queue("state_getStorage", values[i]);
    }
    std::expected<RecoveryResult, CoinageError> recover(const RecoveryScanOptions& o) const {
        return recover_coins_and_vouchers("http://node", 1000, vault(), o, connector());
    }
    std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();
};

RecoveryScanOptions bounded(std::optional<std::uint32_t> indices,
                            std::optional<std::uint32_t> records) {
    RecoveryScanOptions o{0, 32, 2};
    o.max_indices = indices;
    o.max_records = records;
    return o;
}

TEST(CoinageRecovery, ACoinUnderEveryKeyMeetsTheBounds) {
    velmora_test::ScopedEnv indices_env(kRecoveryMaxIndicesVar, std::nullopt);
    velmora_test::ScopedEnv records_env(kRecoveryMaxRecordsVar, std::nullopt);
    {
        Node n;
        n.storage({quoted("0x030000")});
        auto r = n.recover(bounded(std::nullopt, 40));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "coin recovery found more than 40 records (bound COINAGE_RECOVERY_MAX_RECORDS)");
        EXPECT_EQ(n.count("state_getStorage"), 41u);
        // One runtime-version request for the whole scan, not one per index.
        EXPECT_EQ(n.count("state_getRuntimeVersion"), 1u);
        EXPECT_EQ(n.count("state_getMetadata"), 1u);
    }
    {
        // One coin in every other index: the index bound ends it first.
        Node n;
        n.storage({quoted("0x030000"), "null"});
        for (int i = 0; i < 200; ++i) {
            n.t->queue("state_getStorage", quoted("0x030000"));
            n.t->queue("state_getStorage", "null");
        }
        auto r = n.recover(bounded(100, std::nullopt));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "coin recovery read 100 indices without 2 empty windows in a row (bound "
                  "COINAGE_RECOVERY_MAX_INDICES)");
        EXPECT_EQ(n.count("state_getStorage"), 100u);
    }
    {
        // Unset in the options, the settings decide.
        velmora_test::ScopedEnv indices(kRecoveryMaxIndicesVar, "50");
        Node n;
        n.storage({quoted("0x030000")});
        auto r = n.recover({0, 32, 2});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "coin recovery read 50 indices without 2 empty windows in a row (bound "
                  "COINAGE_RECOVERY_MAX_INDICES)");
    }
}

TEST(CoinageRecovery, AVoucherUnderEveryKeyMeetsTheBounds) {
    Node n;
    // The coin scan's 64 empty indices, then a location (value 3, ring 0) for every member key.
    std::vector<std::string> answers(64, "null");
    answers.push_back(quoted("0x03" + std::string(16, '0')));
    n.storage(answers);
    auto r = n.recover(bounded(std::nullopt, 3));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "voucher recovery found more than 3 records (bound COINAGE_RECOVERY_MAX_RECORDS)");
    EXPECT_EQ(n.count("state_getStorage"), 64u + 4u);
    EXPECT_EQ(n.count("state_getRuntimeVersion"), 2u);  // one per scan
}

TEST(CoinageRecovery, RecordsNoCoinOfOursCanBeAreSkippedAndReported) {
    Node n;
    std::vector<std::string> answers = {quoted("0x0f0000"), quoted("0x030700")};
    answers.resize(96, "null");         // windows 0-31 (found), 32-63 and 64-95 empty
    answers.push_back(quoted("0x0f"));  // short location, value 15
    answers.push_back(quoted("0x0f" + std::string(16, '0')));  // full location, value 15
    answers.push_back("null");
    n.storage(answers);
    std::vector<SkippedRecord> skipped;
    RecoveryScanOptions o{0, 32, 2};
    o.on_skipped = [&](const SkippedRecord& s) { skipped.push_back(s); };
    auto r = n.recover(o);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->coins.size(), 1u);
    EXPECT_EQ(r->coins[0], (CoinInfo{1, *vault().coin_account_id(1), 3, 8, 7}));
    EXPECT_TRUE(r->vouchers.empty());
    EXPECT_EQ(r->scanned_up_to, 96u);  // the skipped records count as found for the gap limit
    const std::string why = "coin exponent 15 is outside 0..14";
    using K = SkippedRecord::Kind;
    EXPECT_EQ(skipped, (std::vector<SkippedRecord>{
                           {K::Coin, 0, *vault().coin_account_id(0), why},
                           {K::Voucher, 0, *vault().voucher_member_key(0), why},
                           {K::Voucher, 1, *vault().voucher_member_key(1), why},
                       }));

    // A record that is merely broken is still an error: it says nothing about whose it is.
    struct Case {
        std::vector<std::string> answers;
        std::string want;
    };
    std::vector<std::string> broken_location(64, "null");
    broken_location.push_back(quoted("0x0f00"));
    const std::vector<Case> cases = {
        {{quoted("0x03")},
         "SCALE decode of Coinage::CoinsByOwner: Could not decode `CoinRecord::age`: "},
        {broken_location, "SCALE decode of recycler value left 1 trailing bytes"},
    };
    for (const auto& c : cases) {
        Node m;
        m.storage(c.answers);
        auto failed = m.recover({0, 32, 2});
        ASSERT_FALSE(failed) << c.want;
        EXPECT_TRUE(failed.error().message().starts_with(c.want)) << failed.error().message();
    }
}

// The search for a free voucher index passes over member keys the chain holds anything for, even
// a value no voucher location can be.
TEST(CoinageRecovery, AnyStoredLocationMarksAVoucherIndexUsed) {
    Node n;
    n.storage({quoted("0x0f"), quoted("0x0f00"), quoted("0x03" + std::string(16, '0')), "null"});
    auto free = next_safe_voucher_index("http://node", vault(), 256, n.connector());
    ASSERT_TRUE(free) << free.error().message();
    EXPECT_EQ(*free, 3u);
    EXPECT_EQ(n.count("state_getRuntimeVersion"), 1u);
}

}  // namespace

}  // namespace recovery_test
