/*
 * Checks the metadata parser against a reference decoder reached through the oracle helper.
 * summary flattens ParsedMetadata into the same JSON shape the oracle returns for each file, so
 * one equality covers pallet names and indices, call indices, storage hashers, view function ids,
 * extension identifiers and runtime API names. A second test shows that an unsupported version
 * fails without disturbing what a MetadataCache already holds.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "metadata_files.hpp"
#include "velmora_substrate/metadata_cache.hpp"

namespace {

using namespace velmora_substrate;

// Calls become [name, index] pairs and hashers become their enum's integer value. apis is null
// when the metadata carries no runtime API names.
nlohmann::json summary(const ParsedMetadata& md, int version) {
    nlohmann::json pallets = nlohmann::json::array();
    for (const auto& p : md.pallets) {
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& c : p.calls)
            calls.push_back({c.name, c.call_index});
        nlohmann::json storage = nlohmann::json::array();
        for (const auto& e : p.storage_entries) {
            nlohmann::json hashers = nlohmann::json::array();
            for (auto h : e.hashers)
                hashers.push_back(static_cast<int>(h));
            storage.push_back({{"name", e.name}, {"hashers", hashers}});
        }
        nlohmann::json views = nlohmann::json::array();
        for (const auto& f : p.view_functions) {
            views.push_back({{"name", f.name}, {"id", "0x" + velmora_test::hex(f.id)}});
        }
        pallets.push_back({{"name", p.name},
                           {"index", p.index},
                           {"calls", calls},
                           {"storage", storage},
                           {"views", views}});
    }
    nlohmann::json extensions = nlohmann::json::array();
    for (const auto& e : md.transaction_extensions)
        extensions.push_back(e.identifier);
    return {
        {"version", version},
        {"pallets", pallets},
        {"extensions", extensions},
        {"apis", md.runtime_api_names ? nlohmann::json(*md.runtime_api_names) : nlohmann::json()}};
}

TEST(MetadataReference, SummaryOfEveryRealFileMatchesSubstrateBindings) {
    const auto expected =
        velmora_test::oracle("metadata_summary", {{"files", metadata_files::kSupported}});
    // The oracle answers with one entry per requested file, in the order of kSupported, so index i
    // pairs each answer with its file.
    ASSERT_EQ(expected.size(), metadata_files::kSupported.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& file = metadata_files::kSupported[i];
        SCOPED_TRACE(file);
        ASSERT_FALSE(expected[i].contains("error")) << expected[i].dump();
        const auto bytes = metadata_files::load(file);
        auto parsed = parse_metadata(bytes, 1);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        const int version = expected[i]["version"].get<int>();
        // Byte 4 is the version that follows the four "meta" bytes, for example 16 for
        // v16/substrate-hex.js.
        EXPECT_EQ(bytes[4], version);
        const auto ours = summary(*parsed, version);
        // The diff is cut to 2000 characters so that a mismatch on a large file stays readable.
        EXPECT_EQ(ours, expected[i])
            << nlohmann::json::diff(ours, expected[i]).dump().substr(0, 2000);
    }
}

TEST(MetadataReference, Version13IsUnsupportedAndLeavesTheCacheAlone) {
    MetadataCache cache;
    ASSERT_TRUE(cache.load(metadata_files::load("v15/polkadot-hex.js"), 7).has_value());
    const auto before = cache.pallet_by_name("Balances");
    ASSERT_TRUE(before.has_value());
    // substrate-bindings refuses V13 outright (it throws), which is what "unsupported" mirrors.
    const auto expected =
        velmora_test::oracle("metadata_summary", {{"files", {"v13/kusama-hex.js"}}});
    ASSERT_TRUE(expected[0].contains("error"));
    auto failed = cache.load(metadata_files::load("v13/kusama-hex.js"), 8);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "unsupported metadata version: 13");
    // After the failed load with spec version 8, the cache still reports spec version 7 and the
    // same number of Balances calls as before.
    EXPECT_EQ(cache.spec_version(), 7u);
    EXPECT_EQ(cache.pallet_by_name("Balances")->calls.size(), before->calls.size());
}

}  // namespace
