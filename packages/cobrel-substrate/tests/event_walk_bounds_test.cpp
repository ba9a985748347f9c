// Registries and event lists shaped to make the walk do far more work than its input justifies:
// each must end quickly, with the right outcome or a clear error.
#include <gtest/gtest.h>

#include <chrono>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/event_walk.hpp"

namespace {

using namespace velmora_substrate;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Generous against a loaded machine; the faults these cases catch took minutes.
constexpr auto kQuick = std::chrono::seconds(5);

TypeInfo composite(std::uint32_t id, std::vector<std::uint32_t> fields) {
    TypeInfo t;
    t.id = id;
    t.kind = TypeKind::Composite;
    for (auto f : fields)
        t.fields.push_back({std::nullopt, f});
    return t;
}

TypeInfo variant(std::uint32_t id, std::vector<TypeVariant> variants,
                 std::vector<std::string> path = {}) {
    TypeInfo t;
    t.id = id;
    t.kind = TypeKind::Variant;
    t.variants = std::move(variants);
    t.path = std::move(path);
    return t;
}

// Appends a pallet event enum {0 Event(field)} and RuntimeEvent {0 Pallet(enum)}.
void add_runtime_event(TypeRegistry& r, std::uint32_t field) {
    const auto pallet = static_cast<std::uint32_t>(r.types.size());
    r.types.push_back(variant(pallet, {{"Event", 0, {{std::nullopt, field}}}}));
    r.types.push_back(variant(pallet + 1, {{"Pallet", 0, {{std::nullopt, pallet}}}},
                              {"runtime", "RuntimeEvent"}));
}

// `count` records in the Initialization phase: pallet 0, event 0, then `fields`, no topics.
Bytes records(std::size_t count, const Bytes& fields = {}) {
    Bytes out = velmora_scale::encode_compact(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.insert(out.end(), {2, 0, 0});
        out.insert(out.end(), fields.begin(), fields.end());
        out.push_back(0);
    }
    return out;
}

TEST(EventWalkBounds, FanOutOfTypesWithoutBytesIsSteppedOver) {
    // T0 = (), Tk = { Tk-1, Tk-1 }: a walk that visits every field visits 2^64 of them.
    TypeRegistry r;
    TypeInfo unit;
    unit.kind = TypeKind::Tuple;
    r.types.push_back(unit);
    for (std::uint32_t k = 1; k <= 64; ++k)
        r.types.push_back(composite(k, {k - 1, k - 1}));
    add_runtime_event(r, 64);
    ASSERT_EQ(r.types.size(), 67u);
    const Bytes events = records(1);
    ASSERT_EQ(events.size(), 5u);
    const auto start = Clock::now();
    auto outcome = check_extrinsic_dispatch(events, 0, 9, r);
    EXPECT_LT(Clock::now() - start, kQuick);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->kind, DispatchOutcome::Kind::NotFound);

    // Past the depth limit it is walked, and reported, as before.
    TypeRegistry deep;
    deep.types.push_back(unit);
    for (std::uint32_t k = 1; k <= 200; ++k)
        deep.types.push_back(composite(k, {k - 1, k - 1}));
    add_runtime_event(deep, 200);
    auto too_deep = check_extrinsic_dispatch(events, 0, 9, deep);
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().to_string().find("type nesting deeper than 128 levels"),
              std::string::npos);
}

TEST(EventWalkBounds, ManyRecordsOverManyTypesFindRuntimeEventOnce) {
    TypeRegistry r;
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        TypeInfo filler;
        filler.id = i;
        filler.kind = TypeKind::Tuple;
        filler.path = {"filler"};
        r.types.push_back(filler);
    }
    add_runtime_event(r, 0);
    const Bytes events = records(100'000);
    const auto start = Clock::now();
    auto outcome = check_extrinsic_dispatch(events, 0, 9, r);
    EXPECT_LT(Clock::now() - start, kQuick);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->kind, DispatchOutcome::Kind::NotFound);
}

TEST(EventWalkBounds, WorkPastTheBudgetIsAnError) {
    // An element of 2,000 empty fields and one byte: each byte costs 2,002 steps, far past the
    // budget per byte, so a long list ends with the budget error instead of running on.
    TypeRegistry r;
    TypeInfo unit;
    unit.kind = TypeKind::Tuple;
    r.types.push_back(unit);
    TypeInfo u8;
    u8.id = 1;
    u8.kind = TypeKind::Primitive;
    u8.primitive = PrimitiveKind::U8;
    r.types.push_back(u8);
    r.types.push_back(composite(2, std::vector<std::uint32_t>(2000, 0)));
    r.types.back().fields.push_back({std::nullopt, 1});
    TypeInfo list;
    list.id = 3;
    list.kind = TypeKind::Sequence;
    list.element = 2;
    r.types.push_back(list);
    add_runtime_event(r, 3);

    Bytes small = velmora_scale::encode_compact(10);
    small.resize(small.size() + 10, 0xaa);
    auto fine = check_extrinsic_dispatch(records(1, small), 0, 9, r);
    ASSERT_TRUE(fine) << fine.error().to_string();

    Bytes big = velmora_scale::encode_compact(4000);
    big.resize(big.size() + 4000, 0xaa);
    const auto start = Clock::now();
    auto spent = check_extrinsic_dispatch(records(1, big), 0, 9, r);
    EXPECT_LT(Clock::now() - start, kQuick);
    ASSERT_FALSE(spent);
    EXPECT_NE(spent.error().to_string().find("steps"), std::string::npos)
        << spent.error().to_string();
}

}  // namespace
