// The transaction client against the stand-in Coinage node, which decodes what it receives with
// @polkadot/types and checks signatures with @scure/sr25519.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "velmora_coinage/tx_client.hpp"
#include "velmora_substrate/dispatch.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/standin.hpp"

namespace {

using namespace velmora_coinage;
using json = nlohmann::json;
using velmora_test::hex;

json decoded(velmora_test::StandIn& node) {
    const std::string line = node.command("decoded");
    EXPECT_TRUE(line.starts_with("decoded ")) << line;
    return json::parse(line.substr(8));
}

// The result is 33 bytes: a first byte of 3, then 32 bytes of 0x44.
Bytes split_args() {
    Bytes a(33, 0x44);  // coin exponent 3, then the payee
    a[0] = 3;
    return a;
}

// The node is declared before the client, so it is constructed first, and its url() is ready when
// the client connects in the initialiser list. Every build signs with test_key(5).
class Chain {
  public:
    // value() throws if the connection fails, so a node that cannot be reached ends the test at
    // construction.
    explicit Chain(std::vector<std::string> args = {}, WatchOptions watch = {})
        : node("coinage-chain/node.mjs", std::move(args)),
          client(RawTxClient::connect(node.url(), watch).value()) {}

    // The nonce is read from the node on every call, so consecutive builds follow the chain's
    // state after each finalized submission. The spec and transaction versions come from the
    // prepared call, and the checkpoint is the genesis.
    TxInputs inputs(const PreparedCall& call, std::optional<AsCoinageInfo> as_coinage) {
        TxInputs in;
        in.nonce = client.account_nonce(signer.public_key()).value();
        in.spec_version = call.spec_version;
        in.transaction_version = call.transaction_version;
        in.genesis = client.genesis_hash();
        in.checkpoint = in.genesis;
        in.as_coinage = std::move(as_coinage);
        return in;
    }
    // AsCoin is the default; passing std::nullopt builds with no AsCoinage value.
    Bytes v4_split(std::optional<AsCoinageInfo> as_coinage = AsCoin{}) {
        auto call = client.prepare_call_raw("Coinage", "split", split_args()).value();
        return build_signed_extrinsic(call.call, signer, inputs(call, std::move(as_coinage)))
            .value();
    }
    // This returns the expected rather than unwrapping it, so tests can inspect a refused build,
    // as with the unknown extra extension.
    std::expected<Bytes, GeneralError> v5_unload(std::optional<AsCoinageInfo> as_coinage) {
        auto call =
            client.prepare_call_raw("Coinage", "unload_recycler_into_coins", Bytes{9, 0, 0, 0})
                .value();
        return build_v5_general_extrinsic_for_profile(client, call.call,
                                                      inputs(call, std::move(as_coinage)));
    }
    // The outcome is reduced to "success" or the error text, so refusals can be compared as plain
    // strings.
    std::string submit_error(const Bytes& ext) {
        auto r = client.submit_and_watch_raw_checked(ext);
        return r ? "success" : r.error().to_string();
    }

    velmora_test::StandIn node;
    RawTxClient client;
    velmora_sr25519::Keypair signer = coinage_test::test_key(5);
};

AsUnloadToken token() {
    return coinage_test::unload_token(coinage_test::alias_proofs(1, kAliasProofSize, 0x07), 4, 2);
}

TEST(TxStandIn, VersionFourAndFiveValidatedSubmittedAndConfirmed) {
    Chain chain;
    // Version 4: a split paid with its coin.
    const Bytes v4 = chain.v4_split();
    ASSERT_TRUE(chain.client.validate_raw_extrinsic(v4));
    auto d = decoded(chain.node);
    EXPECT_EQ(d["pallet"], "coinage");
    EXPECT_EQ(d["call"], "split");
    EXPECT_EQ(d["args"], "0x" + hex(split_args()));
    EXPECT_EQ(d["signer"], "0x" + hex(chain.signer.public_key()));
    EXPECT_EQ(d["signatureValid"], true);
    EXPECT_EQ(d["extensions"]["asCoinage"], json({{"asCoin", nullptr}}));
    // A fresh account starts at nonce 0. After finalization the node reports 1, and the next build
    // reads that 1, which the version-5 check expects as checkNonce.
    EXPECT_EQ(d["extensions"]["nonce"], 0);
    auto finalized = chain.client.submit_and_watch_raw_checked(v4);
    ASSERT_TRUE(finalized) << finalized.error().to_string();
    EXPECT_EQ(chain.client.account_nonce(chain.signer.public_key()).value(), 1u);

    // Version 5: an unload paid with a free unload token, typed by the node's V16 metadata.
    auto v5 = chain.v5_unload(AsCoinageInfo{token()});
    ASSERT_TRUE(v5) << v5.error().to_string();
    ASSERT_TRUE(chain.client.validate_raw_extrinsic(*v5));
    d = decoded(chain.node);
    EXPECT_EQ(d["version"], 5);
    EXPECT_EQ(d["call"], "unloadRecyclerIntoCoins");
    EXPECT_EQ(d["extensions"]["checkNonce"], 1);
    EXPECT_EQ(d["extensions"]["verifyMultiSignature"], json({{"disabled", nullptr}}));
    const auto& lite = d["extensions"]["asCoinage"]["asUnloadTokenLitePeople"];
    EXPECT_EQ(lite["period"], 4);
    EXPECT_EQ(lite["counter"], 2);
    EXPECT_EQ(lite["proof"]["sr25519"]["account"], "0x" + std::string(64, 'b'));
    EXPECT_EQ(lite["aliasProofs"].size(), 1u);
    ASSERT_TRUE(chain.client.submit_and_watch_raw_checked(*v5));

    // A watch with pings, a numeric subscription id, another subscription's notices, a retraction
    // and a finality time-out still ends at finalization.
    chain.node.command("subid number");
    // This script sets the statuses the node plays back to the next watch, including notices meant
    // for a different subscription.
    chain.node.command(
        "watch ping foreign ready inBlock retracted finalityTimeout ping inBlock finalized");
    EXPECT_EQ(chain.submit_error(chain.v4_split(std::nullopt)), "success");

    // The statuses a watcher sees on the default path.
    std::vector<WatchStatus::Kind> seen;
    const Bytes next = chain.v4_split(std::nullopt);
    // This opens its own watch on the node URL with the hex-encoded extrinsic and records each
    // status kind the callback receives.
    auto hash = run_watch_blocking(chain.node.url(), "0x" + hex(next),
                                   [&](const WatchStatus& s) { seen.push_back(s.kind); });
    ASSERT_TRUE(hash) << hash.error().to_string();
    using K = WatchStatus::Kind;
    // The default path yields exactly three statuses, in this order.
    EXPECT_EQ(seen, (std::vector<K>{K::Broadcast, K::InBlock, K::Finalized}));
    // Success is confirmed separately from the block hash the watch returned, checked against the
    // extrinsic itself.
    EXPECT_TRUE(velmora_substrate::verify_dispatch_success(chain.client.rpc(), *hash, next));

    // A runtime upgrade is noticed at the next call preparation.
    chain.node.command("upgrade");
    auto call = chain.client.prepare_call_raw("Coinage", "split", {});
    ASSERT_TRUE(call);
    // After "upgrade" the prepared call reports spec version 1001, not the 1002 the node started
    // with.
    EXPECT_EQ(call->spec_version, 1001u);
}

TEST(TxStandIn, RefusalsCarryTheirTexts) {
    Chain chain;
    chain.node.command("validity 0x0100073b");
    EXPECT_EQ(chain.client.validate_raw_extrinsic(chain.v4_split()).error().to_string(),
              "runtime validation failed: Invalid(Custom(59))");
    // The default validity is restored so that the later extrinsics pass validation.
    chain.node.command("validity default");

    Bytes forged = chain.v4_split();
    forged[40] ^= 0x01;  // inside the signature
    EXPECT_EQ(chain.client.validate_raw_extrinsic(forged).error().to_string(),
              "runtime validation failed: Invalid(BadProof)");
    // The forged extrinsic is refused when the subscription opens, so the error comes from the
    // subscribe step rather than from a watch status.
    EXPECT_EQ(chain.submit_error(forged),
              "author_submitAndWatchExtrinsic subscribe error: Invalid Transaction");

    // Each script ends the watch before finalization. The plain and object forms of dropped and of
    // invalid are expected to produce the same text.
    const std::vector<std::pair<std::string, std::string>> watches = {
        {"ready dropped", "transaction dropped from pool"},
        {"ready droppedObject", "transaction dropped from pool"},
        {"ready invalid", "transaction became invalid"},
        {"ready invalidObject", "transaction became invalid"},
        {"ready close", "WS connection closed before finalization"},
    };
    for (const auto& [script, want] : watches) {
        chain.node.command("watch " + script);
        // A fresh extrinsic is built on each pass, with the nonce read again from the node.
        EXPECT_EQ(chain.submit_error(chain.v4_split()), want) << script;
    }
    chain.node.command("watch ready usurped");
    // The usurped text carries a hash, so only its prefix is checked.
    EXPECT_TRUE(chain.submit_error(chain.v4_split()).starts_with("transaction usurped by 0x"));

    // Included but failed: the Assets BalanceLow error of pallet 14.
    chain.node.command("dispatch fail 0x030e00000000");
    // The error keeps the extrinsic's index in the block and the raw error bytes of the failed
    // dispatch.
    EXPECT_EQ(chain.submit_error(chain.v4_split()),
              "extrinsic dispatch failed at index 0 (error bytes: "
              "0x030e000000000100000000000000000100)");
    // No events for the block: the outcome cannot be confirmed, so no success.
    chain.node.command("events none");
    EXPECT_TRUE(
        chain.submit_error(chain.v4_split()).starts_with("no System.Events stored in block 0x"));
}

TEST(TxStandIn, HostileAnswersAreBounded) {
    Chain chain;
    // A subscription answer in a binary frame is read as text.
    chain.node.command("fault binary on");
    EXPECT_EQ(chain.submit_error(chain.v4_split()), "success");
    chain.node.command("fault binary off");
    // An answer beyond the 16 MiB message limit ends the watch instead of being buffered.
    const Bytes ext = chain.v4_split();
    chain.node.command("fault oversized on");
    EXPECT_TRUE(chain.submit_error(ext).starts_with("WS read"));
    chain.node.command("fault oversized off");
    // A node that never answers the subscription: the read time-out ends the wait.
    chain.node.command("fault silent on");
    WatchOptions quick;
    quick.read_timeout = std::chrono::milliseconds(500);
    // The extrinsic text "0x00" and the empty callback are enough here, because the silent node
    // never sends a status.
    auto r = run_watch_blocking(chain.node.url(), "0x00", {}, quick);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("WS read")) << r.error().to_string();
}

TEST(TxStandIn, SilentWatchEndsAtTheReadTimeOut) {
    WatchOptions watch;
    // The client's read time-out is one second. The 20-second bound confirms that the time-out,
    // not some longer wait, ended the watch.
    watch.read_timeout = std::chrono::seconds(1);
    Chain chain({}, watch);
    chain.node.command("watch ready silent");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(chain.submit_error(chain.v4_split()).starts_with("WS read"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A node that keeps the watch busy without ever finalizing is left at the watch's deadline,
// though no read ever waits long.
TEST(TxStandIn, BusyWatchEndsAtTheDeadline) {
    WatchOptions watch;
    // The whole watch gets two seconds. The elapsed time must be at least that and well under ten
    // seconds.
    watch.deadline = std::chrono::seconds(2);
    Chain chain({}, watch);
    chain.node.command("watch ready stall");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(chain.submit_error(chain.v4_split()),
              "transaction not finalized within 2 s (COINAGE_WATCH_TIMEOUT_SECS); it may still be "
              "finalized later");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(TxStandIn, VersionFiveWithExtraExtensions) {
    // The node lists an extra zero-sized extension. It needs no value, so the build succeeds and
    // is submitted.
    Chain zero({"--extra-extension", "CheckZeroSized:empty"});
    auto ok = zero.v5_unload(AsCoin{});
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(zero.submit_error(*ok), "success");
    EXPECT_EQ(decoded(zero.node)["extensions"]["asCoinage"], json({{"asCoin", nullptr}}));

    // An extra extension typed u32 has no value the builder can supply, so the build is refused
    // before anything is sent.
    Chain paid({"--extra-extension", "CheckPaidThing:u32"});
    auto refused = paid.v5_unload(AsCoin{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "encode OrvalinePeople V5 general extrinsic: no value for transaction extension "
              "`CheckPaidThing`");
}

}  // namespace

namespace {

// View functions by the ids the node's metadata lists.
TEST(TxStandIn, ViewFunctionsByMetadataId) {
    Chain chain;
    // A call is prepared before metadata() is read; call preparation is also where the node's
    // runtime changes are picked up.
    ASSERT_TRUE(chain.client.prepare_call_raw("Coinage", "split", {}));
    auto id = chain.client.metadata().view_function_id("Coinage", "get_recycler_members");
    ASSERT_TRUE(id);
    // The request is the view function id from the metadata, followed by the argument bytes
    // appended below.
    Bytes arg(id->begin(), id->end());
    for (auto b : {0x14, 0x03, 0x01, 0x00, 0x00, 0x00})
        arg.push_back(static_cast<std::uint8_t>(b));
    // The first query gets the node's default answer for this view function.
    auto empty = chain.client.rpc().state_call("RuntimeViewFunction_execute_view_function", arg);
    ASSERT_TRUE(empty);
    EXPECT_EQ(hex(*empty), "000400");
    // This registers a reply for this exact request, and the second query must return that reply's
    // bytes.
    chain.node.command("view 0x" + hex(arg) + " 0x0084" + "04" + std::string(64, 'e'));
    auto one = chain.client.rpc().state_call("RuntimeViewFunction_execute_view_function", arg);
    ASSERT_TRUE(one);
    EXPECT_EQ(hex(*one), "008404" + std::string(64, 'e'));
}

}  // namespace
