/*
 * Runs check_extrinsic_dispatch over System.Events lists that the oracle's system_events builder
 * encodes from JSON records, against real v14 and v15 metadata, so the walk is compared with an
 * independent encoder. Each file's decoded registry is first extended by with_bits_pallet with a
 * pallet whose event carries BitVec fields of u8 and u32 stores. The oracle reports each list's
 * bytes, the System pallet index and each record's field offset. Failed outcomes are checked byte
 * for byte from that offset. A second test cuts a record short and follows the error's chain of
 * causes down to the primitive that ran out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "metadata_files.hpp"
#include "velmora_substrate/event_walk.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace {

using namespace velmora_substrate;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

const json kDispatchInfo = {
    {"weight", {{"refTime", 10}, {"proofSize", 3}}}, {"class", "Normal"}, {"paysFee", "Yes"}};
// This is 2^128 − 1, the largest u128, so the GeneralIndex Compact<u128> and the amount both take
// their longest encodings.
const std::string kMaxU128 = "340282366920938463463374607431768211455";

json apply(int index) {
    return {{"ApplyExtrinsic", index}};
}

json system_event(const json& phase, const std::string& name, json fields) {
    return {{"phase", phase}, {"pallet", "System"}, {"event", {{name, std::move(fields)}}}};
}
json success(const json& phase) {
    return system_event(phase, "ExtrinsicSuccess", {{"dispatchInfo", kDispatchInfo}});
}
json failure(const json& phase, int module_index) {
    return system_event(
        phase, "ExtrinsicFailed",
        {{"dispatchError", {{"Module", {{"index", module_index}, {"error", "0x02000000"}}}}},
         {"dispatchInfo", kDispatchInfo}});
}
// Two 32-byte accounts, a 16-byte amount and two 32-byte topics, so skipping this record exercises
// topic decoding as well as field skipping.
json transfer(const json& phase) {
    return {{"phase", phase},
            {"pallet", "Balances"},
            {"event",
             {{"Transfer",
               {{"from", "0x" + std::string(64, '1')},
                {"to", "0x" + std::string(64, '2')},
                {"amount", "1000000000000"}}}}},
            {"topics", {"0x" + std::string(64, 'a'), "0x" + std::string(64, 'b')}}};
}
// Treasury.AssetSpendApproved carries XCM locations whose GeneralIndex junction is a Compact<u128>.
json asset_spend(const json& phase) {
    const json location = {
        {"parents", 1},
        {"interior", {{"X2", json::array({{{"Parachain", 1000}}, {{"GeneralIndex", kMaxU128}}})}}}};
    return {{"phase", phase},
            {"pallet", "Treasury"},
            {"event",
             {{"AssetSpendApproved",
               {{"index", 7},
                {"assetKind",
                 {{"V3", {{"location", location}, {"assetId", {{"Concrete", location}}}}}}},
                {"amount", kMaxU128},
                {"beneficiary", {{"V3", location}}},
                {"validFrom", 1},
                {"expireAt", 2}}}}}};
}

// RuntimeEvent variant index given to the added pallet; bits_event records name it as their pallet
// index.
constexpr std::uint8_t kBitsPallet = 250;

// A pallet that the real runtime lacks, emitting one event with two bit sequences: the runtime's
// own BitVec<u8, Lsb0> and a BitVec<u32, Lsb0> added beside it.
TypeRegistry with_bits_pallet(TypeRegistry registry) {
    // The registry is taken by value, so the decoded metadata stays unchanged. The store type is
    // looked up as types[t.element], which treats a type's id as its position; the new types keep
    // that rule by taking types.size() as their id.
    auto& types = registry.types;
    auto u8_bits = std::find_if(types.begin(), types.end(), [&](const TypeInfo& t) {
        return t.kind == TypeKind::BitSequence && types[t.element].primitive == PrimitiveKind::U8;
    });
    auto u32 = std::find_if(types.begin(), types.end(), [](const TypeInfo& t) {
        return t.kind == TypeKind::Primitive && t.primitive == PrimitiveKind::U32;
    });
    if (u8_bits == types.end() || u32 == types.end())
        throw std::runtime_error("registry lacks bit types");
    // The id is read before any push_back, since growing types may invalidate the iterators
    // u8_bits and u32.
    const auto u8_bits_id = u8_bits->id;
    // The copy keeps the runtime's bit order type and changes only the store type to u32.
    TypeInfo u32_bits = *u8_bits;
    u32_bits.id = static_cast<std::uint32_t>(types.size());
    u32_bits.element = u32->id;
    types.push_back(u32_bits);
    TypeInfo event;
    event.id = static_cast<std::uint32_t>(types.size());
    event.kind = TypeKind::Variant;
    // Variant 0 of the new pallet's event enum, with named fields small (BitVec<u8>) and wide
    // (BitVec<u32>).
    event.variants.push_back(
        {"Bits", 0, {{std::string("small"), u8_bits_id}, {std::string("wide"), u32_bits.id}}});
    types.push_back(event);
    auto runtime_event = std::find_if(types.begin(), types.end(), [](const TypeInfo& t) {
        return !t.path.empty() && t.path.back() == "RuntimeEvent";
    });
    // Adding the enum under index kBitsPallet makes records with that pallet index resolve to the
    // Bits event.
    runtime_event->variants.push_back({"Bits", kBitsPallet, {{std::nullopt, event.id}}});
    return registry;
}

// Example: with 13 small bits and 33 wide bits, the u8 value is 2 bytes of 0xff, and the u32 value
// is the count 33 followed by two words, 0x01020304 and 0x01020305.
json bits_event(const json& phase, int small_bits, int wide_bits) {
    // BitVec<u8> as @polkadot/types writes it; BitVec<u32> as its compact bit count and words.
    const int small_bytes = (small_bits + 7) / 8;
    const int words = (wide_bits + 31) / 32;
    json word_values = json::array();
    for (int i = 0; i < words; ++i)
        word_values.push_back(0x01020304 + i);
    return {{"phase", phase},
            {"palletIndex", kBitsPallet},
            {"eventIndex", 0},
            {"fields",
             {{{"type", "BitVec"}, {"value", "0x" + std::string(2 * small_bytes, 'f')}},
              {{"type", "(Compact<u32>, [u32; " + std::to_string(words) + "])"},
               {"value", {wide_bits, word_values}}}}}};
}

struct Scenario {
    std::string name;
    std::vector<json> records;
    DispatchOutcome::Kind expected;
    std::uint32_t wanted = 1;
    std::size_t failed_record = 0;  // for Failed: which record's fields the error bytes start at
};

TEST(EventWalkReference, SystemEventsBuiltByPolkadotTypes) {
    // Each list mixes records the walk must step over (other pallets, other indices, the
    // initialization and finalization phases) with the one record that decides the outcome. Where
    // the bits scenario passes 0 small bits, the u8 value is empty.
    const std::vector<Scenario> scenarios = {
        {"success after other pallets' events",
         {transfer("Initialization"), transfer(apply(1)), asset_spend(apply(1)), success(apply(1))},
         DispatchOutcome::Kind::Success},
        {"failure of another index or in finalization is skipped",
         {failure(apply(0), 3), failure("Finalization", 4), asset_spend(apply(2)),
          failure(apply(2), 9), transfer("Finalization"), success(apply(3))},
         DispatchOutcome::Kind::Success,
         3},
        {"failure with its error bytes, capped at 32",
         {transfer(apply(1)), failure(apply(1), 5), transfer(apply(1)), success("Finalization")},
         DispatchOutcome::Kind::Failed,
         1,
         1},
        {"failure at the end of the list",
         {asset_spend("Initialization"), failure(apply(1), 6)},
         DispatchOutcome::Kind::Failed,
         1,
         1},
        {"no outcome for the index",
         {transfer(apply(1)), success(apply(0))},
         DispatchOutcome::Kind::NotFound},
        {"bit sequences of u8 and u32 stores",
         {bits_event(apply(1), 13, 33), bits_event("Initialization", 64, 95),
          bits_event(apply(0), 0, 1), success(apply(1))},
         DispatchOutcome::Kind::Success},
    };
    for (const std::string file : {"v14/kusama-hex.js", "v15/polkadot-hex.js"}) {
        const auto metadata = decode_runtime_metadata(metadata_files::load(file));
        ASSERT_TRUE(metadata.has_value()) << metadata.error();
        const auto registry = with_bits_pallet(metadata->registry);
        // All lists go to the oracle in one call, and all[i] answers scenarios[i].
        json lists = json::array();
        for (const auto& s : scenarios)
            lists.push_back(s.records);
        const auto all = velmora_test::oracle("system_events", {{"file", file}, {"lists", lists}});
        for (std::size_t i = 0; i < scenarios.size(); ++i) {
            const auto& s = scenarios[i];
            const auto& built = all[i];
            SCOPED_TRACE(file + ": " + s.name);
            const auto events = velmora_test::unhex(built["events"].get<std::string>());
            auto outcome = check_extrinsic_dispatch(
                events, s.wanted, built["systemIndex"].get<std::uint8_t>(), registry);
            ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
            EXPECT_EQ(outcome->kind, s.expected);
            if (s.expected == DispatchOutcome::Kind::Failed) {
                // Expected error bytes run from the failed record's field offset for at most 32
                // bytes, or fewer when the list ends sooner, as in the end-of-list scenario.
                const auto offset = built["records"][s.failed_record]["offset"].get<std::size_t>();
                const auto n = std::min<std::size_t>(32, events.size() - offset);
                EXPECT_EQ(outcome->error_bytes,
                          Bytes(events.begin() + offset, events.begin() + offset + n));
            }
        }
    }
}

TEST(EventWalkReference, TruncatedEventReportsTheFieldAndCause) {
    const std::string file = "v15/polkadot-hex.js";
    const auto metadata = decode_runtime_metadata(metadata_files::load(file));
    ASSERT_TRUE(metadata.has_value());
    const auto built = velmora_test::oracle(
        "system_events", {{"file", file}, {"lists", {{transfer(apply(0)), success(apply(1))}}}})[0];
    auto events = velmora_test::unhex(built["events"].get<std::string>());
    // The Transfer record is the first in the list, so start is where its from field begins.
    const auto start = built["records"][0]["offset"].get<std::size_t>();
    events.resize(start + 32 + 32 + 3);  // from, to, then three bytes of the 16-byte amount
    // Index 1's success lies past the cut, so the walk must fail inside record 0 instead of
    // reporting an outcome.
    auto outcome = check_extrinsic_dispatch(events, 1, built["systemIndex"].get<std::uint8_t>(),
                                            metadata->registry);
    ASSERT_FALSE(outcome.has_value());
    const auto& e = outcome.error();
    // rfind at position 0 is a prefix test. The cause chain runs from the record, to the field
    // being skipped, to the primitive read that came up short.
    EXPECT_EQ(e.message().rfind("failed to skip event args for pallet ", 0), 0u) << e.to_string();
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message().rfind("skip field Some(\"amount\") (type ", 0), 0u)
        << e.to_string();
    ASSERT_NE(e.cause()->cause(), nullptr);
    EXPECT_EQ(e.cause()->cause()->message(), "truncated primitive: need 16, have 3");
}

}  // namespace
