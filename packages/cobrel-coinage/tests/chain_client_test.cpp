// The chain client's requests against a scripted node: metadata reloads, storage keys, view
// identifiers, the ring search and the rules of the legacy fallbacks.
#include <gtest/gtest.h>

#include "metadata_builder.hpp"
#include "scripted.hpp"
#include "velmora_coinage/chain_client.hpp"
#include "velmora_coinage/error.hpp"
#include "velmora_encoding/twox.hpp"
#include "velmora_test/hex.hpp"

namespace {

using namespace velmora_coinage;
using coinage_test::ScriptedTransport;
using velmora_test::hex;

// Wraps a value in quotes so it serves as a JSON string result from the scripted node.
std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}
// Gives a 0x-prefixed hex JSON string, the form in which the node answers storage, metadata and
// state_call requests.
std::string quoted_hex(const Bytes& b) {
    return quoted("0x" + hex(b));
}

// A scripted node whose block hash, runtime version (spec 7) and metadata are set before the
// client connects; legacy selects metadata with the older storage items.
struct Node {
    explicit Node(bool legacy = false) {
        t->on("chain_getBlockHash", quoted("0x" + std::string(64, '1')));
        t->on("state_getRuntimeVersion", R"({"specVersion":7,"transactionVersion":1})");
        t->on("state_getMetadata",
              quoted_hex(coinage_test::coinage_runtime(true, legacy).builder.build(16)));
    }
    CoinageChainClient client() {
        return CoinageChainClient::connect_with("http://node", t).value();
    }
    // A view answer: Ok(output).
    static std::string ok(const Bytes& output) {
        // A leading 0 marks the Result as Ok, followed by the output as a length-prefixed byte
        // string: {0} becomes 00 04 00.
        Bytes b{0};
        velmora_scale::put_byte_string(b, output);
        return quoted_hex(b);
    }
    std::size_t count(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& m : t->methods())
            n += m == method;
        return n;
    }
    // The client and the test share the transport, so replies can be re-scripted after connect.
    std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();
};

TEST(CoinageChainClient, MetadataOncePerSpecVersionAndStorageKeys) {
    Node n;
    auto c = n.client();
    ASSERT_TRUE(c.ensure_metadata());
    ASSERT_TRUE(c.ensure_metadata());
    // Over both calls the metadata is fetched once and the runtime version twice; because spec 7
    // is unchanged, the second check loads no metadata.
    EXPECT_EQ(n.t->methods(),
              (std::vector<std::string>{"chain_getBlockHash", "state_getRuntimeVersion",
                                        "state_getMetadata", "state_getRuntimeVersion"}));
    // Looking up an unknown entry fails from the metadata alone, before any storage request.
    EXPECT_EQ(c.fetch_storage_raw("Coinage", "Nope", {}).error().message(),
              "Coinage::Nope storage entry not found");
    // CoinsByOwner takes one key, so two keys are refused by count before anything is sent.
    EXPECT_EQ(
        c.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(32), Bytes(1)}).error().message(),
        "Coinage::CoinsByOwner expects 1 keys, got 2");
    // A null storage answer is success holding an empty value, not an error.
    n.t->on("state_getStorage", "null");
    auto none = c.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(32, 7)});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Transport failures come back wrapped with the RPC method and the entry name.
    n.t->on_error("state_getStorage", "HTTP request failed: connection reset");
    EXPECT_EQ(
        CoinageError::from(c.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(32, 7)}).error())
            .message(),
        "state_getStorage for Coinage::CoinsByOwner: HTTP request failed: connection reset");
    // The default (non-legacy) metadata has no Recyclers entry but does have
    // RecyclersCoinToRecycler.
    EXPECT_FALSE(*c.storage_entry_exists("Coinage", "Recyclers"));
    EXPECT_TRUE(*c.storage_entry_exists("Coinage", "RecyclersCoinToRecycler"));
}

// Within one operation the runtime version is read once; after it, an upgrade is seen again.
TEST(CoinageChainClient, RuntimeVersionReusedWhileAnOperationRuns) {
    Node n;
    auto c = n.client();
    {
        // While the guard lives, the version read once is reused, so the switch to spec 8 is not
        // seen.
        const auto reuse = c.reuse_runtime_version();
        n.t->on("state_getStorage", "null");
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(c.fetch_storage_raw("Coinage", "CoinsByOwner", {Bytes(32, 7)}));
        n.t->on("state_getRuntimeVersion", R"({"specVersion":8,"transactionVersion":1})");
        ASSERT_TRUE(c.ensure_metadata());
        EXPECT_EQ(n.count("state_getRuntimeVersion"), 1u);
        EXPECT_EQ(n.count("state_getStorage"), 5u);
    }
    // After the guard is gone, the version is read again, spec 8 is seen and the metadata is
    // reloaded.
    ASSERT_TRUE(c.ensure_metadata());
    EXPECT_EQ(n.count("state_getRuntimeVersion"), 2u);
    EXPECT_EQ(n.count("state_getMetadata"), 2u);  // the upgrade loads the metadata again
    // A failed version read is not kept: the next call asks again.
    const auto reuse = c.reuse_runtime_version();
    n.t->on_error("state_getRuntimeVersion", "HTTP request failed: connection reset");
    EXPECT_FALSE(c.ensure_metadata());
    EXPECT_FALSE(c.ensure_metadata());
    // 2 earlier reads plus 2 failed ones: a failure under the guard is not cached, and each call
    // retries.
    EXPECT_EQ(n.count("state_getRuntimeVersion"), 4u);
}

TEST(CoinageChainClient, ViewIdentifiersAndTheRingSearch) {
    Node n;
    auto c = n.client();
    // Not listed in the metadata: twox128("Coinage") ++ twox128(signature).
    n.t->on("state_call", Node::ok(Bytes{0}));
    // The inner bytes {0} decode as an empty option, so the status is nullopt.
    ASSERT_EQ(*c.query_recycler_ring_status_view(3, 1), std::nullopt);
    auto text = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()),
                                             s.size());
    };
    const std::string id =
        hex(velmora_encoding::twox_128(text("Coinage"))) +
        hex(velmora_encoding::twox_128(text("get_recycler_ring_status(CoinValue,RingIndex) -> "
                                            "Option<indiv_support::traits::RingStatus>")));
    const auto last = n.t->calls().back();
    EXPECT_EQ(last.method, "state_call");
    // 14 is the compact length 5: coin value 3 as one byte, then ring index 1 as a little-endian
    // u32.
    EXPECT_NE(last.params->find("0x" + id + "14" + "0301000000"), std::string::npos)
        << *last.params;
    // Listed: the metadata's identifier.
    c.query_recycler_members_view(3, 1).value();
    // Here the identifier expected is 32 bytes of 0x11, followed by the same compact length 0x14.
    EXPECT_NE(n.t->calls().back().params->find("0x" + std::string(64, '1') + "14"),
              std::string::npos);

    // A member of ring 64 is found after 65 view calls; a stranger is in no ring.
    AccountId key{};
    key.fill(0xab);
    // Compact count 1 (byte 4) followed by one key.
    Bytes list{4};
    list.insert(list.end(), key.begin(), key.end());
    n.t->on("state_call", Node::ok(Bytes{0}));
    for (int i = 1; i < 64; ++i)
        n.t->queue("state_call", Node::ok(Bytes{0}));
    n.t->queue("state_call", Node::ok(list));
    n.t->clear_calls();
    // Finding the key in ring 64 takes 65 view calls.
    EXPECT_EQ(*c.find_recycler_ring_index_for_member(3, key), 64u);
    EXPECT_EQ(n.count("state_call"), 65u);
    n.t->on("state_call", Node::ok(Bytes{0}));
    n.t->clear_calls();
    // A key in no ring also costs 65 calls, so the search covers rings 0 through 64 and then gives
    // up.
    EXPECT_EQ(*c.find_recycler_ring_index_for_member(3, key), std::nullopt);
    EXPECT_EQ(n.count("state_call"), 65u);
}

TEST(CoinageChainClient, LegacyFallbackOnlyWhenTheRuntimeAnswered) {
    // Three little-endian u32 values, 5, 1 and 9; query_recycler_state returns the first.
    const Bytes state{5, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
    {
        // Without the legacy item the view's failure is the answer.
        Node n;
        auto c = n.client();
        n.t->on_error("state_call", "RPC error 1002: wasm trap");
        EXPECT_EQ(
            CoinageError::from(c.query_recycler_state(3, 0).error()).message(),
            "state_call RuntimeViewFunction_execute_view_function: RPC error 1002: wasm trap");
    }
    Node n(true);
    auto c = n.client();
    n.t->on("state_getStorage", quoted_hex(state));
    // The runtime refused the view: the stored state answers.
    n.t->on_error("state_call", "RPC error 1002: wasm trap");
    // A runtime-level RPC error such as 1002 counts as a refusal, so the stored state answers.
    EXPECT_EQ(*c.query_recycler_state(3, 0), 5u);
    // An Err variant (1) with a dispatch error also falls back to storage.
    n.t->on("state_call", quoted_hex(Bytes{1, 0x0a}));
    EXPECT_EQ(*c.query_recycler_state(3, 0), 5u);
    // The node was not reached: that is the error, never a stale stored value.
    n.t->on_error("state_call", "HTTP request failed: connection reset");
    n.t->clear_calls();
    // A transport failure is returned as it is, and storage is not read at all.
    auto unreachable = c.query_recycler_state(3, 0);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(n.count("state_getStorage"), 0u);
    AccountId member{};
    EXPECT_FALSE(c.is_recycler_member_pending(3, 0, member));

    // Pending members from the stored list when the members view is refused.
    Bytes pending{4};
    pending.insert(pending.end(), member.begin(), member.end());
    n.t->on("state_getStorage", quoted_hex(pending));
    // A bare Err variant refuses the members view, so membership is taken from the stored pending
    // list.
    n.t->on("state_call", quoted_hex(Bytes{1}));
    EXPECT_TRUE(*c.is_recycler_member_pending(3, 0, member));
    n.t->on("state_getStorage", "null");
    EXPECT_FALSE(*c.is_recycler_member_pending(3, 0, member));
}

}  // namespace
