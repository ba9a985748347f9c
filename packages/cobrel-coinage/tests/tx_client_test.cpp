/*
 * Exercises RawTxClient against the scripted node: connecting, cached metadata reloads, nonce
 * lookup, URL mapping, transaction validation, extension encoding per profile, and submission
 * followed by a check of the finalized block. Each test builds a Fixture whose ScriptedTransport
 * answers RPC methods and whose watch connector replays scripted frames into a ChannelLog.
 * Connecting needs chain_getBlockHash scripted first. Metadata is fetched lazily through
 * prepare_call_raw, and only when the runtime's spec version changes. Assertions compare exact
 * error texts and the recorded methods and params.
 */
#include <gtest/gtest.h>

#include "metadata_builder.hpp"
#include "scripted.hpp"
#include "velmora_coinage/tx_client.hpp"
#include "velmora_substrate/storage_keys.hpp"
#include "velmora_test/hex.hpp"

// Its own namespace: the test files of an executable are compiled together in batches.
namespace tx_client_test {

namespace {

using namespace velmora_coinage;
using coinage_test::ChannelLog;
using coinage_test::ScriptedTransport;
using coinage_test::text;
using velmora_test::hex;

// Each hash is 32 copies of one byte (0x11, 0x22), so its hex can be written as std::string(64, c)
// in assertions.
const std::string kGenesis = "0x" + std::string(64, '1');
const std::string kBlock = "0x" + std::string(64, '2');

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}
std::string quoted_hex(const Bytes& b) {
    return quoted("0x" + hex(b));
}

struct Fixture {
    std::shared_ptr<ScriptedTransport> node = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ChannelLog> log = std::make_shared<ChannelLog>();
    // Version 16 metadata of the standard Coinage runtime, served by state_getMetadata when a test
    // scripts it.
    Bytes metadata = coinage_test::coinage_runtime().builder.build(16);

    RawTxClient connect(std::deque<coinage_test::ScriptedChannel::Read> watch = {}) {
        // Scripted before connecting because connect reads the genesis hash, as the first test
        // checks.
        node->on("chain_getBlockHash", quoted(kGenesis));
        auto c = RawTxClient::connect_with("http://node:9944", node, {},
                                           coinage_test::scripted_connector(std::move(watch), log));
        if (!c) throw std::runtime_error(c.error().to_string());
        return std::move(*c);
    }
    // Scripts state_getRuntimeVersion; the client compares specVersion with its cache to decide
    // whether to fetch metadata again.
    void runtime(std::uint32_t spec, std::uint32_t tx) {
        node->on("state_getRuntimeVersion", R"({"specVersion":)" + std::to_string(spec) +
                                                R"(,"transactionVersion":)" + std::to_string(tx) +
                                                R"(,"implName":"x"})");
    }
};

TEST(RawTxClient, ConnectReadsOnlyTheGenesisHash) {
    Fixture f;
    auto client = f.connect();
    // Exactly one request: connecting fetches neither the runtime version nor the metadata.
    ASSERT_EQ(f.node->calls().size(), 1u);
    EXPECT_EQ(f.node->calls()[0].method, "chain_getBlockHash");
    // The parameter asks for the hash of block 0, the genesis block.
    EXPECT_EQ(f.node->calls()[0].params, "[0]");
    EXPECT_EQ(hex(client.genesis_hash()), std::string(64, '1'));
    EXPECT_EQ(client.endpoint_url(), "http://node:9944");
    EXPECT_FALSE(client.raw_metadata_bytes());

    auto failing = std::make_shared<ScriptedTransport>();
    failing->on_error("chain_getBlockHash", "RPC error -32000: down");
    // A failed genesis lookup makes connect itself fail, with the RPC text behind a "RawTxClient
    // connect:" prefix.
    auto refused = RawTxClient::connect_with("http://x", failing, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "RawTxClient connect: RPC error -32000: down");
}

TEST(RawTxClient, MetadataReloadsOnlyWhenTheSpecVersionChanges) {
    Fixture f;
    auto client = f.connect();
    f.node->clear_calls();
    f.runtime(100, 3);
    f.node->on("state_getMetadata", quoted_hex(f.metadata));
    auto split = client.prepare_call_raw("Coinage", "split", Bytes{7, 8});
    ASSERT_TRUE(split) << split.error().to_string();
    // 0x32 is the Coinage pallet index 50. It is followed by the call's index byte and then the
    // argument bytes 07 08, unchanged.
    EXPECT_EQ(hex(split->call), "32010708");
    EXPECT_EQ(split->spec_version, 100u);
    EXPECT_EQ(split->transaction_version, 3u);
    EXPECT_EQ(client.raw_metadata_bytes(), f.metadata);

    f.node->clear_calls();
    // Same spec version, new transaction version: only the version request is made, yet the
    // returned transaction_version follows the node.
    f.runtime(100, 4);  // the transaction version alone does not reload
    auto empty = client.prepare_call_raw("Balances", "transfer_keep_alive", {});
    ASSERT_TRUE(empty);
    // 0x0a is Balances' pallet index 10; an empty argument list adds nothing after the call index.
    EXPECT_EQ(hex(empty->call), "0a03");
    EXPECT_EQ(empty->transaction_version, 4u);
    EXPECT_EQ(f.node->methods(), std::vector<std::string>{"state_getRuntimeVersion"});

    // An unknown call fails by name against the cached metadata, and the cached spec_version stays
    // 100.
    auto unknown = client.prepare_call_raw("Coinage", "nope", {});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Coinage::nope not found in metadata");
    EXPECT_EQ(client.metadata().spec_version(), 100u);

    // A new runtime whose metadata does not decode: both caches keep the old content.
    f.node->clear_calls();
    f.runtime(101, 4);
    // Bytes that do not decode as metadata; the failed load must replace neither cache.
    f.node->on("state_getMetadata", quoted("0x6d65746110ff"));
    auto bad = client.prepare_call_raw("Coinage", "split", {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("metadata load: metadata decode:"))
        << bad.error().to_string();
    EXPECT_EQ(client.metadata().spec_version(), 100u);
    EXPECT_EQ(client.raw_metadata_bytes(), f.metadata);
    // Metadata is requested once and rejected, while the version and the raw bytes remain those of
    // spec 100.
    EXPECT_EQ(f.node->methods(),
              (std::vector<std::string>{"state_getRuntimeVersion", "state_getMetadata"}));

    // An error from the version check comes out with a "runtime version:" prefix, before any
    // metadata step.
    f.node->on_error("state_getRuntimeVersion", "RPC error 1: gone");
    EXPECT_EQ(client.prepare_call_raw("Coinage", "split", {}).error().to_string(),
              "runtime version: RPC error 1: gone");
}

TEST(RawTxClient, NonceByAddressAndItsBounds) {
    Fixture f;
    auto client = f.connect();
    H256 alice{};
    auto bytes =
        velmora_test::unhex("d43593c715fdd31c61141abd04a99fd6822c8558854ccde39a5684e7a56da27d");
    std::copy(bytes.begin(), bytes.end(), alice.begin());
    // Queued answers are served in order: 7 first, then 2^32, one more than the largest u32.
    f.node->queue("system_accountNextIndex", "7");
    f.node->queue("system_accountNextIndex", "4294967296");
    auto n = client.account_nonce(alice);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 7u);
    // The account is sent as the address string shown, not as hex of the key.
    EXPECT_EQ(f.node->calls().back().params,
              R"(["5GrwvaEF5zXb26Fz9rcQpDWS57CtERHpNehXCPcNoHGKutQY"])");
    // 4294967296 does not fit the u32 nonce, so decoding the reply fails.
    auto big = client.account_nonce(alice);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().to_string().starts_with(
        "system_accountNextIndex: system_accountNextIndex decode:"))
        << big.error().to_string();
}

TEST(RawTxClient, WsUrlMapping) {
    // Only lowercase http and https prefixes are rewritten, and host, port, path and query are
    // kept. ws, wss, an upper-case scheme and the malformed http:/ all pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h:1/p?q", "ws://h:1/p?q"},
        {"https://h/x", "wss://h/x"},
        {"ws://h", "ws://h"},
        {"wss://h", "wss://h"},
        {"HTTP://h", "HTTP://h"},
        {"http:/", "http:/"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(to_ws_url(in), want) << in;
}

TEST(RawTxClient, ValidationAnswersAndTheirTexts) {
    Fixture f;
    auto client = f.connect();
    const Bytes ext{0x0c, 0x45, 0x00, 0x01};
    struct Case {
        std::string answer;
        std::string want;  // empty: valid
    };
    // Each answer is the hex result scripted for state_call. want holds the exact error text
    // expected, or is empty when the result must be accepted.
    const std::vector<Case> cases = {
        {"0x00"
         "0000000000000000"
         "00"
         "00"
         "ffffffffffffffff"
         "01",
         ""},
        {"0x00"
         "0100000000000000"
         "0404aa"
         "00"
         "ffffffffffffffff"
         "00"
         "beef",
         ""},
        {"0x0100073b", "runtime validation failed: Invalid(Custom(59))"},
        {"0x010001", "runtime validation failed: Invalid(Payment)"},
        {"0x010100", "runtime validation failed: Unknown(CannotLookup)"},
        {"0x01010209", "runtime validation failed: Unknown(Custom(9))"},
        {"0x01000d",
         "failed to decode validation result: Could not decode `InvalidTransaction`, variant "
         "doesn't exist"},
        {"0x000000",
         "failed to decode validation result: Could not decode `ValidTransaction::priority`"},
        {"0x00"
         "0000000000000000"
         "00"
         "00"
         "ffffffffffffffff"
         "02",
         "failed to decode validation result: Could not decode `ValidTransaction::propagate`"},
        {"0x00"
         "0000000000000000"
         "08"
         "00",
         "failed to decode validation result: Could not decode `ValidTransaction::requires`"},
        {"0x010007",
         "failed to decode validation result: Could not decode `InvalidTransaction::Custom.0`"},
        {"0x02", "failed to decode validation result: unexpected first byte decoding Result"},
    };
    // Validation first asks chain_getBlockHash, with no params, for the block to validate against;
    // here the answer is kBlock.
    f.node->on("chain_getBlockHash", quoted(kBlock));
    for (const auto& c : cases) {
        // on() replaces the answer for each case, and the same client is reused for all of them,
        // so only the last requests are checked below.
        f.node->on("state_call", quoted(c.answer));
        auto r = client.validate_raw_extrinsic(ext);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.answer << ": " << r.error().to_string();
        } else {
            ASSERT_FALSE(r) << c.answer;
            EXPECT_EQ(r.error().to_string(), c.want) << c.answer;
        }
    }
    const auto calls = f.node->calls();
    EXPECT_EQ(calls.back().method, "state_call");
    // The params are the runtime API name, then one hex argument made of a leading 0x02 byte, the
    // extrinsic and the block hash bytes, then the block hash to call at.
    EXPECT_EQ(calls.back().params, R"(["TaggedTransactionQueue_validate_transaction","0x02)" +
                                       hex(ext) + std::string(64, '2') + R"(",")" + kBlock + "\"]");
    EXPECT_EQ(calls[calls.size() - 2].method, "chain_getBlockHash");
    EXPECT_EQ(calls[calls.size() - 2].params, std::nullopt);

    // An RPC failure is reported with the state_call method and the runtime API name as prefix.
    f.node->on_error("state_call", "RPC error -32000: runtime panicked");
    EXPECT_EQ(client.validate_raw_extrinsic(ext).error().to_string(),
              "state_call TaggedTransactionQueue_validate_transaction: RPC error -32000: runtime "
              "panicked");
}

TEST(RawTxClient, ProfilesThatReadTheMetadata) {
    Fixture f;
    auto client = f.connect();
    TxInputs in;
    in.standard_profile = true;
    in.nonce = 5;
    in.genesis.fill(0x11);
    in.checkpoint.fill(0x22);
    // Nothing loaded: the short layout; it refuses an AsCoinage value.
    auto short_layout = extension_data_for_profile(client, in);
    ASSERT_TRUE(short_layout);
    EXPECT_EQ(hex(short_layout->extra), "00140000");
    EXPECT_EQ(short_layout->additional.size(), 72u);
    in.as_coinage = AsCoin{};
    EXPECT_FALSE(extension_data_for_profile(client, in));

    // A runtime without the Coinage extension list that gets only CheckMortality and CheckNonce,
    // so the standard profile must encode by extension name.
    auto rt = coinage_test::coinage_runtime(false);
    rt.builder.extension("CheckMortality", rt.unit, rt.unit);
    rt.builder.extension("CheckNonce", rt.unit, rt.unit);
    f.runtime(1, 1);
    f.node->on("state_getMetadata", quoted_hex(rt.builder.build(15)));
    // Called only to make the client load this spec 1, version 15 metadata.
    ASSERT_TRUE(client.prepare_call_raw("Coinage", "split", {}));
    auto refused = extension_data_for_profile(client, in);
    ASSERT_FALSE(refused);
    // With metadata loaded, the refusal names standard parachain metadata instead of the short
    // layout.
    EXPECT_EQ(refused.error().to_string(),
              "standard parachain metadata does not support AsCoinage transaction extensions");
    in.as_coinage.reset();
    auto by_name = extension_data_for_profile(client, in);
    ASSERT_TRUE(by_name);
    // Only the listed extensions contribute. extra is 00 followed by compact(5) = 0x14. additional
    // holds only the 32 genesis bytes (0x11 each), and the checkpoint's 0x22 bytes are absent.
    EXPECT_EQ(hex(by_name->extra), "0014");
    EXPECT_EQ(hex(by_name->additional), std::string(64, '1'));

    // The Coinage profile uses the fixed layouts whatever the metadata lists.
    in.standard_profile = false;
    auto fixed = extension_data_for_profile(client, in);
    ASSERT_TRUE(fixed);
    // 14 bytes, the size of the full layout when nothing optional is set.
    EXPECT_EQ(fixed->extra.size(), 14u);

    rt.builder.extension("CheckSomethingNew", rt.unit, rt.unit);
    // Spec 2 forces a reload, this time of version 14 metadata with one unknown extension
    // appended.
    f.runtime(2, 1);
    f.node->on("state_getMetadata", quoted_hex(rt.builder.build(14)));
    ASSERT_TRUE(client.prepare_call_raw("Coinage", "split", {}));
    in.standard_profile = true;
    EXPECT_EQ(extension_data_for_profile(client, in).error().to_string(),
              "unsupported standard parachain transaction extension `CheckSomethingNew`");
}

// System.Events holding one record for extrinsic 0: ExtrinsicSuccess, or ExtrinsicFailed with a
// module error of pallet 14.
std::string events(bool success) {
    Bytes b{0x04, 0x00, 1, 0, 0, 0, 0x00};  // ApplyExtrinsic(1), System
    if (success) {
        b.push_back(0x00);
    } else {
        // 0x0e is 14, the pallet that is_module_error(14, 0) checks below; these bytes reappear in
        // the error text.
        b.insert(b.end(), {0x01, 0x03, 0x0e, 0, 0, 0, 0});
    }
    b.insert(b.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 1});  // dispatch info
    b.push_back(0x00);                                  // topics
    return quoted_hex(b);
}

TEST(RawTxClient, SubmissionWatchedAndCheckedInTheFinalizedBlock) {
    const Bytes ext{0x0c, 0x45, 0x00, 0x01};
    // A fresh deque per case, because connect moves the reads into the connector. The frames are
    // the subscription reply naming id s, a ready update and a finalized update naming kBlock.
    const auto finalized = [&] {
        return std::deque<coinage_test::ScriptedChannel::Read>{
            text(R"({"jsonrpc":"2.0","id":1,"result":"s"})"),
            text(
                R"({"method":"author_extrinsicUpdate","params":{"subscription":"s","result":"ready"}})"),
            text(
                R"({"method":"author_extrinsicUpdate","params":{"subscription":"s","result":{"finalized":")" +
                kBlock + "\"}}}")};
    };
    // The extrinsic sits at index 1, after a two-byte dummy, which is the index the failure text
    // reports.
    const std::string block =
        R"({"block":{"header":{},"extrinsics":["0x0102",")" + ("0x" + hex(ext)) + "\"]}}";

    struct Case {
        const char* name;
        std::string block;
        std::optional<std::string> events;
        std::string want;  // empty: success
    };
    const std::vector<Case> cases = {
        {"success", block, events(true), ""},
        {"failed dispatch", block, events(false),
         "extrinsic dispatch failed at index 1 (error bytes: 0x030e0000000001000000000000000001"
         "00)"},
        {"no events", block, std::nullopt, "no System.Events stored in block " + kBlock},
        {"not in block", R"({"block":{"extrinsics":["0x0102"]}})", events(true),
         "extrinsic not found in block " + kBlock},
        {"missing list", R"({"block":{}})", events(true),
         "chain_getBlock: chain_getBlock: missing block.extrinsics"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // A new Fixture per case, so answers, call logs and the ChannelLog do not carry over.
        auto client = f.connect(finalized());
        f.node->on("chain_getBlock", c.block);
        f.node->on("state_getMetadata", quoted_hex(f.metadata));
        // A null storage answer means there is no System.Events value, which gives the "no events"
        // case.
        f.node->on("state_getStorage", c.events ? *c.events : "null");
        auto r = client.submit_and_watch_raw_checked(ext);
        if (c.want.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
            // Success yields the hash of the finalized block reported by the watch.
            EXPECT_EQ("0x" + hex(*r), kBlock);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().to_string(), c.want) << c.name;
            // Only a refused dispatch has a cause, and it is the runtime's bytes, not a text.
            const auto& cause = r.error().dispatch_cause();
            EXPECT_EQ(cause.has_value(), std::string(c.name) == "failed dispatch") << c.name;
            EXPECT_TRUE(!cause || cause->is_module_error(14, 0)) << c.name;
        }
        // The watch connection uses the ws form of the http endpoint.
        EXPECT_EQ(f.log->url, "ws://node:9944") << c.name;
        ASSERT_EQ(f.log->sent.size(), 1u);
        // Exactly one frame is sent, and it carries the extrinsic as quoted hex.
        EXPECT_NE(f.log->sent[0].find("\"0x" + hex(ext) + "\""), std::string::npos);
    }
}

}  // namespace

}  // namespace tx_client_test
