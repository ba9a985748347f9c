/*
 * Unit tests for MetadataCache and the runtime metadata decoder, run over metadata built by hand.
 * build writes a SCALE byte stream for version 14, 15 or 16 field by field. Spec chooses the
 * version, the call type id and the V16 extension-version map, so each test can vary one thing.
 * The tests cover lookups per version, which V16 extensions are picked, a call type that points
 * nowhere, failed loads that keep the old content, and every truncation of a valid blob.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/metadata_cache.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;
using CallIndex = std::pair<std::uint8_t, std::uint8_t>;
namespace scale = velmora_scale;

struct Spec {
    int version = 16;
    std::uint32_t call_type = 0;  // position in the one-type registry; 5 is outside it
    // Keys and extension positions written into the V16 by-version map. The default selects all
    // three extensions, in order, under key 4.
    std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> by_version = {{4, {0, 1, 2}}};
};

// Smallest metadata of the given version: one variant type (the call enum), one pallet "Pay"
// with a plain and a map item (hashers Blake2_128Concat, Twox64Concat), two calls and, for V16,
// one view function; three extensions; one runtime API.
Bytes build(const Spec& s) {
    // The stream opens with the "meta" bytes and then the version byte at index 4, which
    // FailedLoadKeepsThePreviousContent later overwrites.
    Bytes b = {'m', 'e', 't', 'a', static_cast<std::uint8_t>(s.version)};
    auto none = [&] { b.push_back(0); };
    auto texts = [&](std::vector<std::string> list) {
        scale::put_compact(b, list.size());
        for (auto& t : list)
            scale::put_text(b, t);
    };
    // registry: [ {id 0, path [pallet_pay, Call], variant transfer=3(), burn=1()} ]
    scale::put_compact(b, 1);
    // Type id 0 is the only registry entry, so call_type 0 resolves to it and any other id does
    // not.
    scale::put_compact(b, 0);
    texts({"pallet_pay", "pallet", "Call"});
    scale::put_compact(b, 0);  // type params
    b.push_back(1);            // variant
    scale::put_compact(b, 2);
    // Variant indices 3 and 1 differ from the list positions, so the lookup tests prove that
    // call_index reads the stored index and not the order.
    for (auto [name, index] : {std::pair{"transfer", 3}, std::pair{"burn", 1}}) {
        scale::put_text(b, name);
        scale::put_compact(b, 0);  // fields
        b.push_back(static_cast<std::uint8_t>(index));
        texts({"docs"});
    }
    texts({});
    // pallets
    scale::put_compact(b, 1);
    scale::put_text(b, "Pay");
    b.push_back(1);  // storage
    scale::put_text(b, "Pay");
    scale::put_compact(b, 2);
    scale::put_text(b, "Total");
    b.push_back(1);  // modifier
    b.push_back(0);  // plain
    scale::put_compact(b, 0);
    scale::put_byte_string(b, Bytes{0, 0});
    texts({"doc"});
    if (s.version >= 16) b.push_back(1);  // deprecated without note
    scale::put_text(b, "Owners");
    b.push_back(0);
    b.push_back(1);  // map
    scale::put_compact(b, 2);
    b.push_back(2);  // Blake2_128Concat
    b.push_back(5);  // Twox64Concat
    scale::put_compact(b, 0);
    scale::put_compact(b, 0);
    scale::put_byte_string(b, Bytes{});
    texts({});
    // The V16 entry for Owners uses tag 2 with a "note" text and a Some "since" text, where Total
    // used tag 1.
    if (s.version >= 16) {
        b.push_back(2);
        scale::put_text(b, "note");
        b.push_back(1);
        scale::put_text(b, "since");
    }
    b.push_back(1);  // calls
    // call_type is written as the id of the calls' type; 5 has no entry in the one-type registry.
    scale::put_compact(b, s.call_type);
    if (s.version >= 16) {
        scale::put_compact(b, 1);  // deprecation of variant 3
        b.push_back(3);
        b.push_back(1);
    }
    none();                    // events
    scale::put_compact(b, 1);  // constants
    scale::put_text(b, "Fee");
    scale::put_compact(b, 0);
    scale::put_byte_string(b, Bytes{1, 2});
    texts({});
    if (s.version >= 16) b.push_back(0);
    none();  // errors
    if (s.version >= 16) {
        scale::put_compact(b, 1);  // associated types
        scale::put_text(b, "Balance");
        scale::put_compact(b, 0);
        texts({});
        scale::put_compact(b, 1);  // view functions
        // The 32-byte view function id is the bytes 0 through 31, so its last byte is 31, as
        // LookupsOverEachVersion checks.
        for (int i = 0; i < 32; ++i)
            b.push_back(static_cast<std::uint8_t>(i));
        scale::put_text(b, "quote");
        scale::put_compact(b, 1);
        scale::put_text(b, "who");
        scale::put_compact(b, 0);
        scale::put_compact(b, 0);
        texts({});
        b.push_back(0);
    }
    // Index 9 becomes the first byte of both call indices, for example (9, 3) for transfer.
    b.push_back(9);  // pallet index
    if (s.version >= 15) texts({"pallet docs"});
    if (s.version >= 16) b.push_back(0);
    // extrinsic
    const std::vector<std::string> ext = {"CheckNonce", "CheckMortality", "ChargeFee"};
    // The extrinsic section differs per version. V14 writes a compact 0 and then 4. V15 writes 4
    // and then four compact zeros. V16 writes the byte string {4, 5}, three compact zeros and the
    // by_version map.
    if (s.version == 14) {
        scale::put_compact(b, 0);
        b.push_back(4);
    } else if (s.version == 15) {
        b.push_back(4);
        for (int i = 0; i < 4; ++i)
            scale::put_compact(b, 0);
    } else {
        scale::put_byte_string(b, Bytes{4, 5});
        for (int i = 0; i < 3; ++i)
            scale::put_compact(b, 0);
        scale::put_compact(b, s.by_version.size());
        for (const auto& [key, indices] : s.by_version) {
            b.push_back(key);
            scale::put_compact(b, indices.size());
            for (auto i : indices)
                scale::put_compact(b, i);
        }
    }
    // There are three extensions, each with two type ids of 0. Their positions 0, 1 and 2 are what
    // the by_version indices point at.
    scale::put_compact(b, ext.size());
    for (const auto& e : ext) {
        scale::put_text(b, e);
        scale::put_compact(b, 0);
        scale::put_compact(b, 0);
    }
    if (s.version <= 15) scale::put_compact(b, 0);  // runtime type
    // The runtime API section, with one API "PayApi" and one method "fee_of", is written only from
    // V15, which is why runtime_api_names is set only there.
    if (s.version >= 15) {
        scale::put_compact(b, 1);
        scale::put_text(b, "PayApi");
        scale::put_compact(b, 1);
        scale::put_text(b, "fee_of");
        scale::put_compact(b, 0);
        scale::put_compact(b, 0);
        texts({});
        if (s.version >= 16) b.push_back(0);
        texts({});
        if (s.version >= 16) {
            scale::put_compact(b, 2);
            b.push_back(0);
        }
        for (int i = 0; i < 3; ++i)
            scale::put_compact(b, 0);
        scale::put_compact(b, 1);
        scale::put_text(b, "custom");
        scale::put_compact(b, 0);
        scale::put_byte_string(b, Bytes{7});
    }
    return b;
}

// value() requires a loaded cache, and every caller loads one first.
std::vector<std::string> extension_ids(const MetadataCache& cache) {
    std::vector<std::string> out;
    const auto list = cache.transaction_extensions().value();
    for (const auto& e : list)
        out.push_back(e.identifier);
    return out;
}

// Before any load, every lookup answers empty, spec_version included.
TEST(MetadataCache, FreshCacheAnswersNothing) {
    MetadataCache cache;
    EXPECT_FALSE(cache.spec_version());
    EXPECT_FALSE(cache.pallet_by_name("Pay"));
    EXPECT_FALSE(cache.call_index("Pay", "burn"));
    EXPECT_FALSE(cache.storage_entry("Pay", "Owners"));
    EXPECT_FALSE(cache.view_function_id("Pay", "quote"));
    EXPECT_FALSE(cache.transaction_extensions());
}

TEST(MetadataCache, LookupsOverEachVersion) {
    for (int version : {14, 15, 16}) {
        SCOPED_TRACE(version);
        MetadataCache cache;
        Spec spec;
        spec.version = version;
        // The spec version given to load is stored as passed, for example 1014 for version 14.
        ASSERT_TRUE(cache.load(build(spec), 1000 + version).has_value());
        EXPECT_EQ(cache.spec_version(), 1000u + version);
        EXPECT_EQ(cache.call_index("Pay", "transfer"), (CallIndex{9, 3}));
        EXPECT_EQ(cache.call_index("Pay", "burn"), (CallIndex{9, 1}));
        // Pallet and call names are matched case-sensitively, so "pay" and "Burn" find nothing.
        EXPECT_FALSE(cache.call_index("pay", "burn"));
        EXPECT_FALSE(cache.call_index("Pay", "Burn"));
        const auto owners = cache.storage_entry("Pay", "Owners");
        ASSERT_TRUE(owners);
        EXPECT_EQ(owners->hashers, (std::vector{StorageKeyHasher::Blake2_128Concat,
                                                StorageKeyHasher::Twox64Concat}));
        EXPECT_TRUE(cache.storage_entry("Pay", "Total")->hashers.empty());
        EXPECT_EQ(extension_ids(cache),
                  (std::vector<std::string>{"CheckNonce", "CheckMortality", "ChargeFee"}));
        // The raw parse shows that runtime_api_names is present only for V15 and V16, the versions
        // that write the API section.
        auto parsed = parse_metadata(build(spec), 0);
        EXPECT_EQ(parsed->runtime_api_names.has_value(), version >= 15);
        if (version >= 16) {
            const auto id = cache.view_function_id("Pay", "quote");
            ASSERT_TRUE(id);
            EXPECT_EQ((*id)[31], 31);
        } else {
            EXPECT_TRUE(cache.pallet_by_name("Pay")->view_functions.empty());
        }
    }
}

// Each case writes its own by_version map into V16 metadata, and its indices name positions in the
// list CheckNonce, CheckMortality, ChargeFee. In these cases the largest key wins whatever its
// order (4 over 0, and 2 over 0 both ways). An empty map gives no extensions, and index 7, past
// the three extensions, is left out.
TEST(MetadataCache, V16ExtensionVersionChoice) {
    struct Case {
        std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> by_version;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{0, {2}}, {4, {1, 0}}}, {"CheckMortality", "CheckNonce"}},
        {{{0, {2}}, {2, {1}}}, {"CheckMortality"}},
        {{{2, {1}}, {0, {2}}}, {"CheckMortality"}},
        {{}, {}},
        {{{4, {0, 7}}}, {"CheckNonce"}},
    };
    for (const auto& c : cases) {
        MetadataCache cache;
        Spec spec;
        spec.by_version = c.by_version;
        ASSERT_TRUE(cache.load(build(spec), 1).has_value());
        EXPECT_EQ(extension_ids(cache), c.expected);
    }
}

// The pallet still loads, but a call type id with no registry entry yields no calls instead of a
// failed load.
TEST(MetadataCache, CallTypeOutsideTheRegistryGivesNoCalls) {
    MetadataCache cache;
    Spec spec;
    spec.call_type = 5;
    ASSERT_TRUE(cache.load(build(spec), 1).has_value());
    EXPECT_TRUE(cache.pallet_by_name("Pay"));
    EXPECT_FALSE(cache.call_index("Pay", "burn"));
}

TEST(MetadataCache, FailedLoadKeepsThePreviousContent) {
    MetadataCache cache;
    const auto good = build({});
    ASSERT_TRUE(cache.load(good, 42).has_value());
    Bytes v13 = good;
    // Byte 4 is the version: 13 is refused as unsupported and 5 fails inside the decoder. Cuts at
    // 40 bytes and at 3 bytes fail while decoding.
    v13[4] = 13;
    Bytes v5 = good;
    v5[4] = 5;
    const std::vector<std::pair<Bytes, std::string>> failures = {
        {v13, "unsupported metadata version: 13"},
        {v5, "metadata decode: metadata version 5 can no longer be decoded"},
        {Bytes(good.begin(), good.begin() + 40), "metadata decode: "},
        {Bytes(good.begin(), good.begin() + 3), "metadata decode: "},
    };
    // Every failure is tried against the same cache, which must still report spec version 42 and
    // still find the burn call.
    for (const auto& [bytes, prefix] : failures) {
        auto r = cache.load(bytes, 43);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
        EXPECT_EQ(cache.spec_version(), 42u);
        EXPECT_TRUE(cache.call_index("Pay", "burn"));
    }
}

// For all three versions, every prefix shorter than the full stream must fail, while one extra
// trailing byte still decodes. The decoder therefore needs every field but accepts bytes past the
// end.
TEST(MetadataCache, EveryTruncationOfValidMetadataFailsCleanly) {
    for (int version : {14, 15, 16}) {
        Spec spec;
        spec.version = version;
        const auto full = build(spec);
        for (std::size_t n = 0; n < full.size(); ++n) {
            auto r = decode_runtime_metadata(std::span(full).first(n));
            EXPECT_FALSE(r.has_value()) << version << " cut at " << n;
        }
        auto extra = full;
        extra.push_back(0xff);
        EXPECT_TRUE(decode_runtime_metadata(extra).has_value());
    }
}

}  // namespace
