/*
 * Walks SCALE-encoded System.Events bytes with a runtime's type registry, stepping over each
 * event's fields to reach the next event, and stops at the System pallet's event 0 or 1 for a
 * given extrinsic index. The Walker keeps per-walk state shared by all events of one check:
 * memoised zero-size heights, per-type tables from variant index to variant, the located
 * RuntimeEvent type, and a step budget. skip_at recurses through the types, and skip_event_fields
 * enters it once per event. Both public walks turn an allocation failure into an error.
 */
#include "velmora_substrate/event_walk.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <ranges>
#include <unordered_map>

namespace velmora_substrate {

namespace {

using velmora_scale::Reader;
using velmora_scale::uint128;
using Walk = std::expected<void, GeneralError>;

std::unexpected<GeneralError> fail(std::string message) {
    return std::unexpected(GeneralError(std::move(message)));
}

// Gives the fixed encoded width in bytes. Str returns 0 because strings are length-prefixed and
// handled separately by skip_at.
std::size_t primitive_width(PrimitiveKind p) {
    switch (p) {
        case PrimitiveKind::Bool:
        case PrimitiveKind::U8:
        case PrimitiveKind::I8:
            return 1;
        case PrimitiveKind::U16:
        case PrimitiveKind::I16:
            return 2;
        case PrimitiveKind::Char:
        case PrimitiveKind::U32:
        case PrimitiveKind::I32:
            return 4;
        case PrimitiveKind::U64:
        case PrimitiveKind::I64:
            return 8;
        case PrimitiveKind::U128:
        case PrimitiveKind::I128:
            return 16;
        case PrimitiveKind::U256:
        case PrimitiveKind::I256:
            return 32;
        case PrimitiveKind::Str:
            break;
    }
    return 0;
}

// Quoted like a debug print of an optional text: Some("name") or None.
std::string debug_name(const std::optional<std::string>& name) {
    if (!name) return "None";
    // Quotes and backslashes are escaped, so a name a"b prints as Some("a\"b").
    std::string out = "Some(\"";
    for (char c : *name) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

// These sentinels are negative so that any value of zero or more is a real height. kNoVariant
// marks an empty slot in a variant table.
constexpr std::int16_t kUnknown = -2;
constexpr std::int16_t kInProgress = -3;
constexpr std::int16_t kTakesBytes = -1;
constexpr std::int32_t kNoVariant = -1;

// One walk over untrusted bytes with an untrusted registry. The work is bounded twice: types that
// can never take a byte (a composite of empty tuples, however it fans out) are recognised once
// and stepped over, and every visit of a type spends one step of a budget proportional to the
// bytes, so no registry shape can make the walk outrun its input.
class Walker {
  public:
    // Every type starts as kUnknown. The step budget grows linearly with the size of the input
    // being walked.
    Walker(const TypeRegistry& registry, std::size_t input_bytes)
        : registry_(registry),
          zero_height_(registry.types.size(), kUnknown),
          budget_(kEventWalkBaseSteps + kEventWalkStepsPerByte * input_bytes),
          steps_left_(budget_),
          input_bytes_(input_bytes) {}

    // This is the recursion for one value of `type_id`. `depth` counts the nesting levels above
    // it.
    Walk skip_at(Reader& r, std::uint32_t type_id, int depth);
    Walk skip_event_fields(Reader& r, std::uint8_t pallet_index, std::uint8_t event_index);

  private:
    Walk skip_repeated(Reader& r, uint128 count, std::uint32_t element, int depth);
    Walk skip_fields(Reader& r, const std::vector<TypeField>& fields, int depth);
    std::int16_t zero_height(std::uint32_t type_id, int level);
    // The first variant of `type_id` with `index`, found through a table built once per type.
    const TypeVariant* variant(std::uint32_t type_id, std::uint8_t index);

    const TypeRegistry& registry_;
    // Per type: kUnknown, kInProgress, kTakesBytes, or for a type that never takes a byte the
    // number of nested levels a walk through it visits.
    std::vector<std::int16_t> zero_height_;
    // Each variant type gets 256 slots, one per possible u8 tag. Each slot holds the position in
    // `variants` or kNoVariant. A table is built on the first lookup of that type.
    std::unordered_map<std::uint32_t, std::array<std::int32_t, 256>> variant_tables_;
    // This stays empty until the first event is skipped. It then holds either the RuntimeEvent id
    // or the error text, so the registry is scanned at most once per walk.
    std::optional<std::expected<std::uint32_t, std::string>> runtime_event_;
    std::uint64_t budget_;
    // Each skip_at call spends one step, including calls that shortcut a zero-sized type.
    std::uint64_t steps_left_;
    // This is kept only to report the input size when the budget runs out.
    std::size_t input_bytes_;
};

// The height of a zero-sized type is 1 plus the largest height of its parts. For example, a
// composite of two empty tuples has height 2, since each tuple has height 1. Variants, sequences,
// primitives, compacts and bit sequences count as taking bytes, and so does anything that reaches
// one. Each result is memoised.
std::int16_t Walker::zero_height(std::uint32_t type_id, int level) {
    // Unknown ids are treated as taking bytes, so skip_at walks them and reports the missing type.
    if (type_id >= registry_.types.size()) return kTakesBytes;
    std::int16_t& memo = zero_height_[type_id];
    if (memo == kInProgress) return kTakesBytes;  // a cycle: the walk meets the depth limit
    if (memo != kUnknown) return memo;
    // The memo is left at kUnknown here, so a call from a shallower level can still work the type
    // out.
    if (level >= kMaxTypeDepth) return kTakesBytes;  // too deep to skip; the walk reports it
    memo = kInProgress;
    const TypeInfo& t = registry_.types[type_id];
    std::int16_t result = kTakesBytes;
    auto over = [&](auto ids) {
        std::int16_t height = 0;
        for (std::uint32_t id : ids) {
            const std::int16_t h = zero_height(id, level + 1);
            if (h < 0) return kTakesBytes;
            height = std::max(height, h);
        }
        return static_cast<std::int16_t>(height + 1);
    };
    switch (t.kind) {
        case TypeKind::Composite:
            result = over(t.fields | std::views::transform(&TypeField::type));
            break;
        case TypeKind::Tuple:
            result = over(t.members);
            break;
        case TypeKind::Array:
            // A zero-length array has height 1 whatever its element, because it holds no copies of
            // it.
            result = t.length == 0 ? std::int16_t{1} : over(std::views::single(t.element));
            break;
        default:
            break;
    }
    zero_height_[type_id] = result;
    return result;
}

// Callers pass an id they have already checked against the registry size. The table is filled from
// the last variant to the first, so with duplicate indices the earliest variant wins. For example,
// [A idx 3, B idx 3] sets slot 3 to B, then to A.
const TypeVariant* Walker::variant(std::uint32_t type_id, std::uint8_t index) {
    const TypeInfo& t = registry_.types[type_id];
    auto [it, added] = variant_tables_.try_emplace(type_id);
    if (added) {
        it->second.fill(kNoVariant);
        for (std::size_t i = t.variants.size(); i-- > 0;)
            it->second[t.variants[i].index] = static_cast<std::int32_t>(i);
    }
    const std::int32_t at = it->second[index];
    return at == kNoVariant ? nullptr : &t.variants[static_cast<std::size_t>(at)];
}

// Skips `count` elements of one type. An element that takes no bytes means every further one
// takes none either (nothing was read to tell them apart), so the walk stops there instead of
// spinning through a claimed count of billions.
Walk Walker::skip_repeated(Reader& r, uint128 count, std::uint32_t element, int depth) {
    // The count can come straight from the input, up to the full uint128 range. The budget and the
    // truncation errors end the loop when the input runs out.
    for (uint128 i = 0; i < count; ++i) {
        const auto before = r.position();
        if (auto s = skip_at(r, element, depth); !s) return s;
        // If an element read nothing, the rest would read nothing too. Stopping here keeps a
        // claimed count of billions from spinning.
        if (r.position() == before) break;
    }
    return {};
}

Walk Walker::skip_fields(Reader& r, const std::vector<TypeField>& fields, int depth) {
    for (const auto& f : fields) {
        if (auto s = skip_at(r, f.type, depth); !s) return s;
    }
    return {};
}

Walk Walker::skip_at(Reader& r, std::uint32_t type_id, int depth) {
    // The bounds check comes first, so that variant() and zero_height() are only reached with a
    // valid id.
    if (type_id >= registry_.types.size()) {
        return fail("type ID " + std::to_string(type_id) + " not in registry");
    }
    if (depth >= kMaxTypeDepth) {
        return fail("type nesting deeper than " + std::to_string(kMaxTypeDepth) +
                    " levels at type " + std::to_string(type_id));
    }
    if (steps_left_ == 0) {
        return fail("event walk over " + std::to_string(input_bytes_) + " bytes took more than " +
                    std::to_string(budget_) + " steps");
    }
    --steps_left_;
    // A type that never takes a byte is stepped over when walking it would stay within the
    // depth limit; otherwise it is walked and the limit reported as before.
    if (const std::int16_t h = zero_height(type_id, 0); h > 0 && depth + h <= kMaxTypeDepth) {
        return {};
    }
    const TypeInfo& t = registry_.types[type_id];
    const int next = depth + 1;
    switch (t.kind) {
        case TypeKind::Composite:
            return skip_fields(r, t.fields, next);
        case TypeKind::Variant: {
            // A variant is encoded as one u8 tag followed by that variant's fields.
            auto tag = r.u8();
            if (!tag) return fail("variant tag decode: " + tag.error());
            if (const TypeVariant* v = variant(type_id, *tag))
                return skip_fields(r, v->fields, next);
            return fail("variant index " + std::to_string(*tag) + " not found in type " +
                        std::to_string(type_id));
        }
        case TypeKind::Sequence: {
            auto n = r.compact();
            if (!n) return fail("sequence length decode: " + n.error());
            return skip_repeated(r, *n, t.element, next);
        }
        case TypeKind::Array:
            return skip_repeated(r, t.length, t.element, next);
        case TypeKind::Tuple:
            for (auto member : t.members) {
                if (auto s = skip_at(r, member, next); !s) return s;
            }
            return {};
        case TypeKind::Primitive: {
            if (t.primitive == PrimitiveKind::Str) {
                auto n = r.compact();
                if (!n) return fail("string length decode: " + n.error());
                // The length is checked against the remaining bytes before narrowing, so the cast
                // below cannot truncate.
                if (*n > r.remaining()) {
                    return fail("truncated string: need " + velmora_scale::to_string(*n) +
                                ", have " + std::to_string(r.remaining()));
                }
                (void)r.skip(static_cast<std::size_t>(*n));
                return {};
            }
            const auto width = primitive_width(t.primitive);
            if (width > r.remaining()) {
                return fail("truncated primitive: need " + std::to_string(width) + ", have " +
                            std::to_string(r.remaining()));
            }
            (void)r.skip(width);
            return {};
        }
        case TypeKind::Compact: {
            // The compact value is read and discarded. Its element type is not consulted.
            if (auto n = r.compact(); !n) return fail("compact decode: " + n.error());
            return {};
        }
        case TypeKind::BitSequence: {
            // Bits are stored in whole words of the store type, so a u32 store of 33 bits takes
            // two words (8 bytes), not 5 bytes.
            std::size_t word = 0;
            const auto& types = registry_.types;
            if (t.element < types.size() && types[t.element].kind == TypeKind::Primitive) {
                switch (types[t.element].primitive) {
                    case PrimitiveKind::U8:
                    case PrimitiveKind::U16:
                    case PrimitiveKind::U32:
                    case PrimitiveKind::U64:
                        word = primitive_width(types[t.element].primitive);
                        break;
                    default:
                        break;
                }
            }
            if (word == 0) {
                return fail("bit store type " + std::to_string(t.element) +
                            " is not u8, u16, u32 or u64");
            }
            auto bits = r.compact();
            if (!bits) return fail("bitvec length decode: " + bits.error());
            const uint128 word_bits = 8 * word;
            // This is the ceiling of bits over word bits. For example, 33 bits in a u32 store
            // gives word_bits 32, which is 1 full word plus 1 more, so 2 words and need 8. Zero
            // bits need 0 bytes.
            const uint128 words = *bits / word_bits + (*bits % word_bits != 0 ? 1 : 0);
            const uint128 need = words * word;
            if (need > r.remaining()) {
                return fail("truncated bitvec: need " + velmora_scale::to_string(need) + ", have " +
                            std::to_string(r.remaining()));
            }
            (void)r.skip(static_cast<std::size_t>(need));
            return {};
        }
    }
    // This is reached only when `kind` holds a value outside the enumeration.
    return fail("type ID " + std::to_string(type_id) + " has an unknown kind");
}

// Skips the fields of event `event_index` of pallet `pallet_index` through RuntimeEvent, which
// is looked up once per walk.
Walk Walker::skip_event_fields(Reader& r, std::uint8_t pallet_index, std::uint8_t event_index) {
    const auto& types = registry_.types;
    if (!runtime_event_) {
        // The first registry entry whose path ends in "RuntimeEvent" is taken. It is then indexed
        // by its `id` member.
        auto found = std::find_if(types.begin(), types.end(), [](const TypeInfo& t) {
            return !t.path.empty() && t.path.back() == "RuntimeEvent";
        });
        if (found == types.end()) {
            runtime_event_ = std::unexpected("RuntimeEvent type not found in registry");
        } else if (found->id >= types.size()) {
            runtime_event_ = std::unexpected("RuntimeEvent type ID " + std::to_string(found->id) +
                                             " not in registry");
        } else if (types[found->id].kind != TypeKind::Variant) {
            runtime_event_ = std::unexpected("RuntimeEvent is not a Variant type");
        } else {
            runtime_event_ = found->id;
        }
    }
    if (!*runtime_event_) return fail(runtime_event_->error());
    const TypeVariant* pallet = variant(**runtime_event_, pallet_index);
    if (pallet == nullptr) {
        return fail("no RuntimeEvent variant for pallet index " + std::to_string(pallet_index));
    }
    // A pallet variant of RuntimeEvent must wrap exactly one value, the pallet's own event enum.
    // The tag of that enum is the event index already read.
    if (pallet->fields.size() != 1) {
        return fail("expected 1 field in pallet variant, got " +
                    std::to_string(pallet->fields.size()));
    }
    const std::uint32_t pallet_type = pallet->fields[0].type;
    if (pallet_type >= types.size()) {
        return fail("pallet event type ID " + std::to_string(pallet_type) + " not in registry");
    }
    if (types[pallet_type].kind != TypeKind::Variant)
        return fail("pallet event type is not a Variant");
    const TypeVariant* event = variant(pallet_type, event_index);
    if (event == nullptr) {
        return fail("no event variant " + std::to_string(event_index) + " in pallet " +
                    std::to_string(pallet_index));
    }
    for (const auto& field : event->fields) {
        // Each event field starts a fresh depth of 0. A failure is wrapped with the field's name
        // and type id.
        if (auto s = skip_at(r, field.type, 0); !s) {
            return std::unexpected(GeneralError("skip field " + debug_name(field.name) + " (type " +
                                                    std::to_string(field.type) + ")",
                                                s.error()));
        }
    }
    return {};
}

}  // namespace

// Returns the first exact byte match. Duplicate extrinsics therefore always resolve to the
// earliest position.
std::optional<std::uint32_t> find_extrinsic_index(
    const std::vector<std::vector<std::uint8_t>>& extrinsics,
    std::span<const std::uint8_t> extrinsic) {
    for (std::size_t i = 0; i < extrinsics.size(); ++i) {
        if (std::ranges::equal(extrinsics[i], extrinsic)) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::expected<void, GeneralError> skip_value(Reader& cursor, std::uint32_t type_id,
                                             const TypeRegistry& registry) try {
    // A fresh walker per call means the memo, the variant tables and the budget cover only this
    // one value. The budget comes from the bytes that remain.
    Walker walker(registry, cursor.remaining());
    return walker.skip_at(cursor, type_id, 0);
} catch (const std::bad_alloc&) {
    return fail("out of memory while walking a value");
}

std::expected<DispatchOutcome, GeneralError> check_extrinsic_dispatch(
    std::span<const std::uint8_t> events, std::uint32_t extrinsic_index, std::uint8_t system_index,
    const TypeRegistry& registry) try {
    // The layout read here is: a compact event count, then for each event a phase tag (0 followed
    // by a u32 extrinsic index; any other tag has no payload), a pallet u8, an event u8, the
    // event's fields, and a compact topic count followed by 32 bytes per topic.
    Reader r(events);
    // A single walker serves every event, so the RuntimeEvent lookup and the variant tables are
    // shared across the whole list.
    Walker walker(registry, events.size());
    auto count = r.compact();
    if (!count) return fail("failed to decode event count: " + count.error());
    // Each event reads at least three bytes, so a huge claimed count fails on truncation rather
    // than looping.
    for (uint128 i = 0; i < *count; ++i) {
        auto phase = r.u8();
        if (!phase) return fail("failed to decode Phase tag: " + phase.error());
        bool concerns = false;
        if (*phase == 0) {
            auto index = r.u32();
            if (!index) return fail("failed to decode extrinsic index in Phase: " + index.error());
            concerns = *index == extrinsic_index;
        }
        auto pallet = r.u8();
        if (!pallet) return fail("failed to decode pallet index: " + pallet.error());
        auto event = r.u8();
        if (!event) return fail("failed to decode event variant: " + event.error());
        // The match is checked before the fields are skipped. The matching event is the first
        // System event 0 or 1 in this extrinsic's phase; event 0 counts as success and event 1 as
        // failure.
        if (concerns && *pallet == system_index) {
            if (*event == 0) return DispatchOutcome{DispatchOutcome::Kind::Success, {}};
            if (*event == 1) {
                // The error is not decoded. Up to 32 bytes after the event tag are kept as they
                // stand.
                const auto rest = r.rest();
                const auto n = std::min<std::size_t>(rest.size(), 32);
                return DispatchOutcome{DispatchOutcome::Kind::Failed,
                                       {rest.begin(), rest.begin() + n}};
            }
        }
        if (auto s = walker.skip_event_fields(r, *pallet, *event); !s) {
            return std::unexpected(GeneralError("failed to skip event args for pallet " +
                                                    std::to_string(*pallet) + " event " +
                                                    std::to_string(*event),
                                                s.error()));
        }
        auto topics = r.compact();
        if (!topics) return fail("failed to decode topic count: " + topics.error());
        // The count is compared with remaining/32 rather than multiplied out, so a huge count
        // cannot overflow. For example, 70 remaining bytes allow at most 2 topics.
        if (*topics > r.remaining() / 32) {
            return fail("truncated topics: expected " + velmora_scale::to_string(*topics * 32) +
                        " bytes, have " + std::to_string(r.remaining()));
        }
        (void)r.skip(static_cast<std::size_t>(*topics) * 32);
    }
    // Every event was walked and none matched this extrinsic in the System pallet.
    return DispatchOutcome{};
} catch (const std::bad_alloc&) {
    return fail("out of memory while walking events");
}

}  // namespace velmora_substrate
