/*
 * Tests check_extrinsic_dispatch and skip_value on a hand-built eight-type registry, where each
 * type's id is its position, and on byte-level event lists. Cases cover each outcome and the
 * error-byte length, and the exact error text at each point where a record can be cut short.
 * Others use types that would make a walk run away, and check find_extrinsic_index for first-match
 * and not-found results.
 */
#include <gtest/gtest.h>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/event_walk.hpp"

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;

TypeInfo primitive(std::uint32_t id, PrimitiveKind p) {
    TypeInfo t;
    t.id = id;
    t.kind = TypeKind::Primitive;
    t.primitive = p;
    return t;
}

// 0 u8, 1 u32, 2 System event enum {0 Success(u8), 1 Failed(u32)}, 3 Other event enum
// {0 Ping(u32)}, 4 RuntimeEvent {0 System(2), 7 Other(3)}, 5 unit tuple, 6 Vec<()>,
// 7 composite holding itself.
TypeRegistry tiny_registry() {
    TypeRegistry r;
    r.types.push_back(primitive(0, PrimitiveKind::U8));
    r.types.push_back(primitive(1, PrimitiveKind::U32));
    TypeInfo system;
    system.id = 2;
    system.kind = TypeKind::Variant;
    system.variants = {{"Success", 0, {{std::nullopt, 0}}}, {"Failed", 1, {{std::nullopt, 1}}}};
    r.types.push_back(system);
    TypeInfo other;
    other.id = 3;
    other.kind = TypeKind::Variant;
    other.variants = {{"Ping", 0, {{std::string("n"), 1}}}};
    r.types.push_back(other);
    TypeInfo runtime;
    runtime.id = 4;
    runtime.path = {"runtime", "RuntimeEvent"};
    runtime.kind = TypeKind::Variant;
    runtime.variants = {{"System", 0, {{std::nullopt, 2}}}, {"Other", 7, {{std::nullopt, 3}}}};
    r.types.push_back(runtime);
    TypeInfo unit;
    unit.id = 5;
    unit.kind = TypeKind::Tuple;
    r.types.push_back(unit);
    TypeInfo seq;
    seq.id = 6;
    seq.kind = TypeKind::Sequence;
    seq.element = 5;
    r.types.push_back(seq);
    TypeInfo self;
    self.id = 7;
    self.kind = TypeKind::Composite;
    self.fields = {{std::nullopt, 7}};
    r.types.push_back(self);
    return r;
}

// One record: phase (tag, optional index), pallet, event, fields, no topics.
void record(Bytes& out, std::uint8_t phase, std::uint32_t index, std::uint8_t pallet,
            std::uint8_t event, const Bytes& fields) {
    // Tag 0 is ApplyExtrinsic and is followed by its u32 index. Any other tag is written without
    // an index, and every record ends with a zero topic count.
    out.push_back(phase);
    if (phase == 0) velmora_scale::put_u32(out, index);
    out.push_back(pallet);
    out.push_back(event);
    out.insert(out.end(), fields.begin(), fields.end());
    out.push_back(0);
}

TEST(EventWalk, OutcomesAndErrorBytes) {
    const auto registry = tiny_registry();
    Bytes fifty(50, 0xee);
    struct Case {
        std::string name;
        Bytes events;
        DispatchOutcome::Kind kind;
        std::size_t error_len = 0;
    };
    std::vector<Case> cases;
    cases.push_back({"empty list", {0x00}, DispatchOutcome::Kind::NotFound});
    {
        // 0x08 is the compact count 2; it is raised to 3 (0x0c) below, once the third record has
        // been appended.
        Bytes e = {0x08};
        record(e, 3, 0, 0, 1, {1, 2, 3, 4});  // tag 3 carries no index: not this extrinsic
        record(e, 0, 4, 7, 0, {9, 9, 9, 9});
        e.push_back(0);  // the next record's phase starts here
        velmora_scale::put_u32(e, 4);
        cases.push_back({"other pallet first, then failure with 50 bytes", e,
                         DispatchOutcome::Kind::Failed, 32});
        // The third record is ApplyExtrinsic 4, pallet 0 (System), event 1 (Failed), then 50
        // bytes. Only the first 32 of those bytes become error bytes.
        cases.back().events[0] = 0x0c;
        cases.back().events.push_back(0);
        cases.back().events.push_back(1);
        cases.back().events.insert(cases.back().events.end(), fifty.begin(), fifty.end());
    }
    {
        // One record: ApplyExtrinsic 4, System, Failed with 1 2 3 4, then a stray 5. The expected
        // error bytes are those 5 bytes, so the walk returns at the Failed record and never
        // decodes the 5 as a topic count.
        Bytes e = {0x04, 0x00};
        velmora_scale::put_u32(e, 4);
        e.insert(e.end(), {0, 1, 1, 2, 3, 4, 5});
        cases.push_back({"failure at the end", e, DispatchOutcome::Kind::Failed, 5});
    }
    {
        Bytes e = {0x08};
        // Phase tag 1 is finalization, so this Failed record is skipped, and index 4's Success(u8)
        // decides the outcome with no error bytes.
        record(e, 1, 0, 0, 1, {1, 2, 3, 4});  // finalization
        record(e, 0, 4, 0, 0, {1});
        cases.push_back({"finalization failure skipped", e, DispatchOutcome::Kind::Success});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wanted extrinsic index 4, with the System pallet at index 0.
        auto r = check_extrinsic_dispatch(c.events, 4, 0, registry);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->error_bytes.size(), c.error_len);
    }
}

TEST(EventWalk, MalformedListsGiveTheirTexts) {
    auto registry = tiny_registry();
    struct Case {
        Bytes events;
        std::string text;
    };
    // Inputs stop at successive reads: count, phase tag, phase index, pallet, variant, Ping's u32
    // field n, and then the topics. Unknown pallet 8 and unknown event 3 fail during resolution
    // instead. The final 0x08 claims two 32-byte topics (64 bytes) where only one byte is present.
    std::vector<Case> cases = {
        {{}, "failed to decode event count: not enough data: need 1 bytes, have 0"},
        {{0x04}, "failed to decode Phase tag: not enough data: need 1 bytes, have 0"},
        {{0x04, 0x00, 1},
         "failed to decode extrinsic index in Phase: not enough data: need 4 bytes, have 1"},
        {{0x04, 0x01}, "failed to decode pallet index: not enough data: need 1 bytes, have 0"},
        {{0x04, 0x01, 7}, "failed to decode event variant: not enough data: need 1 bytes, have 0"},
        {{0x04, 0x01, 7, 0, 1, 2},
         "failed to skip event args for pallet 7 event 0: skip field Some(\"n\") (type 1): "
         "truncated "
         "primitive: need 4, have 2"},
        {{0x04, 0x01, 8, 0},
         "failed to skip event args for pallet 8 event 0: no RuntimeEvent variant for pallet index "
         "8"},
        {{0x04, 0x01, 7, 3},
         "failed to skip event args for pallet 7 event 3: no event variant 3 in pallet 7"},
        {{0x04, 0x01, 7, 0, 1, 2, 3, 4},
         "failed to decode topic count: not enough data: need 1 bytes, have 0"},
        {{0x04, 0x01, 7, 0, 1, 2, 3, 4, 0x08, 1}, "truncated topics: expected 64 bytes, have 1"},
    };
    for (const auto& c : cases) {
        auto r = check_extrinsic_dispatch(c.events, 0, 0, registry);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().to_string(), c.text);
    }
    // Once no type's path names RuntimeEvent, resolving pallet 7's event fails at the lookup of
    // the runtime event type.
    registry.types[4].path = {"Event"};
    auto missing = check_extrinsic_dispatch(Bytes{0x04, 0x01, 7, 0}, 0, 0, registry);
    EXPECT_EQ(
        missing.error().to_string(),
        "failed to skip event args for pallet 7 event 0: RuntimeEvent type not found in registry");
}

TEST(EventWalk, HostileTypesEndTheWalk) {
    const auto registry = tiny_registry();
    // A Vec<()> claiming 2^30 elements takes no bytes after its length and ends at once.
    Bytes huge = velmora_scale::encode_compact(1u << 30);
    huge.push_back(0xaa);
    velmora_scale::Reader r(huge);
    // Type 6 is Vec<()>. After its compact length, each element takes zero bytes, so only the
    // trailing 0xaa remains unread.
    ASSERT_TRUE(skip_value(r, 6, registry).has_value());
    EXPECT_EQ(r.remaining(), 1u);
    // A type that contains itself stops at the depth limit instead of overflowing the stack.
    Bytes any = {1, 2, 3};
    velmora_scale::Reader self(any);
    // Type 7 is a composite whose only field is type 7, so each level recurses without reading a
    // byte until the limit of 128.
    auto cyclic = skip_value(self, 7, registry);
    ASSERT_FALSE(cyclic.has_value());
    EXPECT_EQ(cyclic.error().message(), "type nesting deeper than 128 levels at type 7");
    velmora_scale::Reader missing(any);
    EXPECT_EQ(skip_value(missing, 99, registry).error().message(), "type ID 99 not in registry");
}

TEST(EventWalk, FindExtrinsicIndex) {
    const std::vector<Bytes> block = {{1, 2}, {3}, {3}};
    // {3} appears at positions 1 and 2; the first match is returned.
    EXPECT_EQ(find_extrinsic_index(block, Bytes{3}), 1u);
    EXPECT_EQ(find_extrinsic_index(block, Bytes{1}), std::nullopt);
    EXPECT_EQ(find_extrinsic_index({}, Bytes{3}), std::nullopt);
}

}  // namespace
