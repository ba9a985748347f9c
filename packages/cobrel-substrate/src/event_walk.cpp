#include "velmora_substrate/event_walk.hpp"

#include <algorithm>

namespace velmora_substrate {

namespace {

using velmora_scale::Reader;
using velmora_scale::uint128;
using Walk = std::expected<void, GeneralError>;

std::unexpected<GeneralError> fail(std::string message) {
    return std::unexpected(GeneralError(std::move(message)));
}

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
    std::string out = "Some(\"";
    for (char c : *name) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

Walk skip_at(Reader& r, std::uint32_t type_id, const TypeRegistry& registry, int depth);

// Skips `count` elements of one type. An element that takes no bytes means every further one
// takes none either (nothing was read to tell them apart), so the walk stops there instead of
// spinning through a claimed count of billions.
Walk skip_repeated(Reader& r, uint128 count, std::uint32_t element, const TypeRegistry& registry,
                   int depth) {
    for (uint128 i = 0; i < count; ++i) {
        const auto before = r.position();
        if (auto s = skip_at(r, element, registry, depth); !s) return s;
        if (r.position() == before) break;
    }
    return {};
}

Walk skip_fields(Reader& r, const std::vector<TypeField>& fields, const TypeRegistry& registry,
                 int depth) {
    for (const auto& f : fields) {
        if (auto s = skip_at(r, f.type, registry, depth); !s) return s;
    }
    return {};
}

Walk skip_at(Reader& r, std::uint32_t type_id, const TypeRegistry& registry, int depth) {
    if (type_id >= registry.types.size()) {
        return fail("type ID " + std::to_string(type_id) + " not in registry");
    }
    if (depth >= kMaxTypeDepth) {
        return fail("type nesting deeper than " + std::to_string(kMaxTypeDepth) +
                    " levels at type " + std::to_string(type_id));
    }
    const TypeInfo& t = registry.types[type_id];
    const int next = depth + 1;
    switch (t.kind) {
        case TypeKind::Composite:
            return skip_fields(r, t.fields, registry, next);
        case TypeKind::Variant: {
            auto tag = r.u8();
            if (!tag) return fail("variant tag decode: " + tag.error());
            for (const auto& v : t.variants) {
                if (v.index == *tag) return skip_fields(r, v.fields, registry, next);
            }
            return fail("variant index " + std::to_string(*tag) + " not found in type " +
                        std::to_string(type_id));
        }
        case TypeKind::Sequence: {
            auto n = r.compact();
            if (!n) return fail("sequence length decode: " + n.error());
            return skip_repeated(r, *n, t.element, registry, next);
        }
        case TypeKind::Array:
            return skip_repeated(r, t.length, t.element, registry, next);
        case TypeKind::Tuple:
            for (auto member : t.members) {
                if (auto s = skip_at(r, member, registry, next); !s) return s;
            }
            return {};
        case TypeKind::Primitive: {
            if (t.primitive == PrimitiveKind::Str) {
                auto n = r.compact();
                if (!n) return fail("string length decode: " + n.error());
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
            if (auto n = r.compact(); !n) return fail("compact decode: " + n.error());
            return {};
        }
        case TypeKind::BitSequence: {
            // Bits are stored in whole words of the store type, so a u32 store of 33 bits takes
            // two words (8 bytes), not 5 bytes.
            std::size_t word = 0;
            if (t.element < registry.types.size() &&
                registry.types[t.element].kind == TypeKind::Primitive) {
                switch (registry.types[t.element].primitive) {
                    case PrimitiveKind::U8:
                    case PrimitiveKind::U16:
                    case PrimitiveKind::U32:
                    case PrimitiveKind::U64:
                        word = primitive_width(registry.types[t.element].primitive);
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
    return fail("type ID " + std::to_string(type_id) + " has an unknown kind");
}

// Skips the fields of event `event_index` of pallet `pallet_index` through RuntimeEvent.
Walk skip_event_fields(Reader& r, std::uint8_t pallet_index, std::uint8_t event_index,
                       const TypeRegistry& registry) {
    const auto& types = registry.types;
    auto runtime_event = std::find_if(types.begin(), types.end(), [](const TypeInfo& t) {
        return !t.path.empty() && t.path.back() == "RuntimeEvent";
    });
    if (runtime_event == types.end()) return fail("RuntimeEvent type not found in registry");
    const std::uint32_t id = runtime_event->id;
    if (id >= types.size())
        return fail("RuntimeEvent type ID " + std::to_string(id) + " not in registry");
    const TypeInfo& outer = types[id];
    if (outer.kind != TypeKind::Variant) return fail("RuntimeEvent is not a Variant type");
    auto pallet = std::find_if(outer.variants.begin(), outer.variants.end(),
                               [&](const TypeVariant& v) { return v.index == pallet_index; });
    if (pallet == outer.variants.end()) {
        return fail("no RuntimeEvent variant for pallet index " + std::to_string(pallet_index));
    }
    if (pallet->fields.size() != 1) {
        return fail("expected 1 field in pallet variant, got " +
                    std::to_string(pallet->fields.size()));
    }
    const std::uint32_t pallet_type = pallet->fields[0].type;
    if (pallet_type >= types.size()) {
        return fail("pallet event type ID " + std::to_string(pallet_type) + " not in registry");
    }
    const TypeInfo& inner = types[pallet_type];
    if (inner.kind != TypeKind::Variant) return fail("pallet event type is not a Variant");
    auto event = std::find_if(inner.variants.begin(), inner.variants.end(),
                              [&](const TypeVariant& v) { return v.index == event_index; });
    if (event == inner.variants.end()) {
        return fail("no event variant " + std::to_string(event_index) + " in pallet " +
                    std::to_string(pallet_index));
    }
    for (const auto& field : event->fields) {
        if (auto s = skip_at(r, field.type, registry, 0); !s) {
            return std::unexpected(GeneralError("skip field " + debug_name(field.name) + " (type " +
                                                    std::to_string(field.type) + ")",
                                                s.error()));
        }
    }
    return {};
}

}  // namespace

std::string GeneralError::to_string() const {
    std::string out = message_;
    for (const GeneralError* c = cause(); c != nullptr; c = c->cause())
        out += ": " + c->message();
    return out;
}

std::optional<std::uint32_t> find_extrinsic_index(
    const std::vector<std::vector<std::uint8_t>>& extrinsics,
    std::span<const std::uint8_t> extrinsic) {
    for (std::size_t i = 0; i < extrinsics.size(); ++i) {
        if (std::ranges::equal(extrinsics[i], extrinsic)) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::expected<void, GeneralError> skip_value(Reader& cursor, std::uint32_t type_id,
                                             const TypeRegistry& registry) {
    return skip_at(cursor, type_id, registry, 0);
}

std::expected<DispatchOutcome, GeneralError> check_extrinsic_dispatch(
    std::span<const std::uint8_t> events, std::uint32_t extrinsic_index, std::uint8_t system_index,
    const TypeRegistry& registry) {
    Reader r(events);
    auto count = r.compact();
    if (!count) return fail("failed to decode event count: " + count.error());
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
        if (concerns && *pallet == system_index) {
            if (*event == 0) return DispatchOutcome{DispatchOutcome::Kind::Success, {}};
            if (*event == 1) {
                const auto rest = r.rest();
                const auto n = std::min<std::size_t>(rest.size(), 32);
                return DispatchOutcome{DispatchOutcome::Kind::Failed,
                                       {rest.begin(), rest.begin() + n}};
            }
        }
        if (auto s = skip_event_fields(r, *pallet, *event, registry); !s) {
            return std::unexpected(GeneralError("failed to skip event args for pallet " +
                                                    std::to_string(*pallet) + " event " +
                                                    std::to_string(*event),
                                                s.error()));
        }
        auto topics = r.compact();
        if (!topics) return fail("failed to decode topic count: " + topics.error());
        if (*topics > r.remaining() / 32) {
            return fail("truncated topics: expected " + velmora_scale::to_string(*topics * 32) +
                        " bytes, have " + std::to_string(r.remaining()));
        }
        (void)r.skip(static_cast<std::size_t>(*topics) * 32);
    }
    return DispatchOutcome{};
}

}  // namespace velmora_substrate
