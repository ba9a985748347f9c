/*
 * Encodes a dynamically typed ScaleValue tree into SCALE bytes by walking a type registry. It also
 * provides factories for such values and two registry queries. encode_scale_value creates an
 * Encoder that recurses through the registry entry for each type id and dispatches on the type's
 * kind to the fields, sequence or primitive helpers. All of these append to one shared output
 * vector, and depth is checked against kMaxTypeDepth on every recursion. On any error the caller's
 * buffer is cut back to its starting size. zero_sized reports whether a type encodes to no bytes,
 * and lookup_call finds a call variant by pallet index and call index.
 */
#include "velmora_substrate/scale_value.hpp"

#include "velmora_substrate/event_walk.hpp"

namespace velmora_substrate {

namespace {

using velmora_scale::uint128;
using Status = std::expected<void, std::string>;

// Supplies the article-prefixed noun used in "cannot hold" errors; the trailing return covers enum
// values outside the listed cases.
std::string kind_name(ScaleValue::Kind k) {
    switch (k) {
        case ScaleValue::Kind::Bool:
            return "a boolean";
        case ScaleValue::Kind::Uint:
            return "an unsigned integer";
        case ScaleValue::Kind::Bytes:
            return "bytes";
        case ScaleValue::Kind::Composite:
            return "a composite";
        case ScaleValue::Kind::Variant:
            return "a variant";
        case ScaleValue::Kind::Sequence:
            return "a sequence";
    }
    return "a value";
}

// Produces labels such as "type 7 (Foo)", appending the last path segment only when the path is
// non-empty.
std::string type_label(const TypeInfo& t, std::uint32_t id) {
    std::string label = "type " + std::to_string(id);
    if (!t.path.empty()) label += " (" + t.path.back() + ")";
    return label;
}

// Holds references to the registry and the output vector, so both must outlive it; every helper
// appends straight to out_ and none removes bytes on failure.
class Encoder {
  public:
    Encoder(const TypeRegistry& registry, std::vector<std::uint8_t>& out)
        : registry_(registry), out_(out) {}

    // Every nested call passes depth + 1, so a self-referencing registry ends with an error
    // instead of unbounded recursion.
    Status encode(std::uint32_t id, const ScaleValue& v, int depth) {
        if (depth > kMaxTypeDepth) return std::unexpected("type nesting deeper than allowed");
        if (id >= registry_.types.size())
            return std::unexpected("type " + std::to_string(id) + " not in the registry");
        const TypeInfo& t = registry_.types[id];
        auto refuse = [&]() -> Status {
            return std::unexpected(type_label(t, id) + " cannot hold " + kind_name(v.kind));
        };
        switch (t.kind) {
            case TypeKind::Composite:
                if (v.kind == ScaleValue::Kind::Composite)
                    return fields(t.fields, v.fields, type_label(t, id), depth);
                // A newtype takes its inner value bare.
                if (t.fields.size() == 1) return encode(t.fields[0].type, v, depth + 1);
                return refuse();
            case TypeKind::Variant: {
                if (v.kind != ScaleValue::Kind::Variant) {
                    return refuse();
                }
                // Variants are matched by name, not index, and the first variant with that name
                // wins.
                for (const auto& variant : t.variants) {
                    if (variant.name != v.variant) continue;
                    // The index byte is written before the fields are checked, so a failing field
                    // leaves it in out_ until encode_scale_value truncates.
                    out_.push_back(variant.index);
                    return fields(variant.fields, v.fields, type_label(t, id) + "::" + v.variant,
                                  depth);
                }
                return std::unexpected(type_label(t, id) + " has no variant \"" + v.variant + "\"");
            }
            case TypeKind::Sequence:
                return sequence(t, id, v, std::nullopt, depth);
            case TypeKind::Array:
                return sequence(t, id, v, t.length, depth);
            case TypeKind::Tuple: {
                if (v.kind != ScaleValue::Kind::Composite) {
                    // A bare value for a one-member tuple is encoded as that member, like the
                    // newtype case for composites.
                    if (t.members.size() == 1) return encode(t.members[0], v, depth + 1);
                    return refuse();
                }
                // Tuple members are matched purely by position; any names on the value's fields
                // are ignored.
                if (v.fields.size() != t.members.size()) {
                    return std::unexpected(type_label(t, id) + " has " +
                                           std::to_string(t.members.size()) + " members, got " +
                                           std::to_string(v.fields.size()));
                }
                for (std::size_t i = 0; i < t.members.size(); ++i) {
                    if (auto s = encode(t.members[i], v.fields[i].value, depth + 1); !s) return s;
                }
                return {};
            }
            case TypeKind::Primitive:
                return primitive(t, id, v);
            case TypeKind::Compact: {
                if (v.kind == ScaleValue::Kind::Uint) {
                    velmora_scale::put_compact(out_, v.uint);
                    return {};
                }
                // A one-field composite is unwrapped and re-encoded against the same compact id,
                // so composite({of_uint(5)}) writes the same bytes as of_uint(5); repeated
                // wrapping is still bounded by the depth check.
                if (v.kind == ScaleValue::Kind::Composite && v.fields.size() == 1)
                    return encode(id, v.fields[0].value, depth + 1);
                return refuse();
            }
            case TypeKind::BitSequence:
                return std::unexpected(type_label(t, id) + ": bit sequences are not supported");
        }
        // Reached only for a kind value outside the enumerated cases.
        return refuse();
    }

  private:
    // Checks the counts first, then pairs each wanted field with a value; output always follows
    // the type's field order, so want (a, b) with got (b=2, a=1) matched by name writes 1 then 2.
    Status fields(const std::vector<TypeField>& want, const std::vector<ScaleValue::Field>& got,
                  const std::string& where, int depth) {
        if (want.size() != got.size()) {
            return std::unexpected(where + " has " + std::to_string(want.size()) + " fields, got " +
                                   std::to_string(got.size()));
        }
        // The mode is chosen from the first entries alone; indexing got[0] is valid here because
        // the sizes are equal and want is non-empty. If several given fields share a name, the
        // first one is used.
        const bool by_name = !want.empty() && want[0].name && got[0].name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const ScaleValue* value = nullptr;
            if (by_name) {
                for (const auto& g : got) {
                    if (g.name && want[i].name && *g.name == *want[i].name) {
                        value = &g.value;
                        break;
                    }
                }
                if (value == nullptr)
                    return std::unexpected(where + ": no value for field \"" +
                                           want[i].name.value_or("") + "\"");
            } else {
                value = &got[i].value;
            }
            // Errors gain a dotted path prefix, using the field index when the field is unnamed,
            // so a nested failure reads as "type 3 (Foo).0.dest: ...".
            if (auto s = encode(want[i].type, *value, depth + 1); !s)
                return std::unexpected(where + "." + want[i].name.value_or(std::to_string(i)) +
                                       ": " + s.error());
        }
        return {};
    }

    // Bounds-checks the element id so a damaged registry gives false instead of reading past the
    // vector.
    bool is_u8(std::uint32_t id) const {
        return id < registry_.types.size() && registry_.types[id].kind == TypeKind::Primitive &&
               registry_.types[id].primitive == PrimitiveKind::U8;
    }

    // Serves both sequences (fixed empty, so a compact length prefix is written) and arrays (fixed
    // set, so the length must match exactly and no prefix is written).
    Status sequence(const TypeInfo& t, std::uint32_t id, const ScaleValue& v,
                    std::optional<std::uint32_t> fixed, int depth) {
        auto length_ok = [&](std::size_t n) -> Status {
            if (fixed && n != *fixed) {
                return std::unexpected(type_label(t, id) + " holds " + std::to_string(*fixed) +
                                       " elements, got " + std::to_string(n));
            }
            if (!fixed) velmora_scale::put_compact(out_, n);
            return {};
        };
        // A Bytes value is accepted only for u8 elements and is copied raw; three bytes into a
        // byte sequence give a compact 3 followed by the three bytes.
        if (v.kind == ScaleValue::Kind::Bytes) {
            if (!is_u8(t.element))
                return std::unexpected(type_label(t, id) + " is not a list of bytes");
            // The length is checked before anything is written, so a wrong array length adds no
            // bytes.
            if (auto s = length_ok(v.bytes.size()); !s) return s;
            out_.insert(out_.end(), v.bytes.begin(), v.bytes.end());
            return {};
        }
        if (v.kind != ScaleValue::Kind::Sequence)
            return std::unexpected(type_label(t, id) + " cannot hold " + kind_name(v.kind));
        // If an item fails partway through, the prefix and the earlier items stay in out_.
        if (auto s = length_ok(v.items.size()); !s) return s;
        for (const auto& item : v.items) {
            if (auto s = encode(t.element, item, depth + 1); !s) return s;
        }
        return {};
    }

    // Integers are written little-endian at their fixed width; every other primitive except bool
    // is refused.
    Status primitive(const TypeInfo& t, std::uint32_t id, const ScaleValue& v) {
        if (t.primitive == PrimitiveKind::Bool) {
            if (v.kind != ScaleValue::Kind::Bool)
                return std::unexpected(type_label(t, id) + " cannot hold " + kind_name(v.kind));
            out_.push_back(v.boolean ? 1 : 0);
            return {};
        }
        int width = 0;
        switch (t.primitive) {
            case PrimitiveKind::U8:
                width = 1;
                break;
            case PrimitiveKind::U16:
                width = 2;
                break;
            case PrimitiveKind::U32:
                width = 4;
                break;
            case PrimitiveKind::U64:
                width = 8;
                break;
            case PrimitiveKind::U128:
                width = 16;
                break;
            default:
                return std::unexpected(type_label(t, id) +
                                       ": only unsigned integers and booleans "
                                       "are supported as primitives");
        }
        if (v.kind != ScaleValue::Kind::Uint)
            return std::unexpected(type_label(t, id) + " cannot hold " + kind_name(v.kind));
        // Width 16 is skipped because a 128-bit shift is out of range and every uint128 fits
        // anyway. For u16, 70000 >> 16 is 1, so the value is refused.
        if (width < 16 && (v.uint >> (8 * width)) != 0) {
            return std::unexpected(type_label(t, id) + ": " + velmora_scale::to_string(v.uint) +
                                   " does not fit in " + std::to_string(8 * width) + " bits");
        }
        uint128 x = v.uint;
        // Least significant byte first, so 0x0102 as u16 gives 02 01.
        for (int i = 0; i < width; ++i) {
            out_.push_back(static_cast<std::uint8_t>(x & 0xff));
            x >>= 8;
        }
        return {};
    }

    const TypeRegistry& registry_;
    std::vector<std::uint8_t>& out_;
};

// Answers false when the id is out of range or the depth is too great. Composites and tuples with
// no fields are zero sized vacuously, and arrays are zero sized when their length is 0 or their
// element is zero sized. Every other kind is false, including sequences, which always get a length
// prefix.
bool zero_sized(const TypeRegistry& registry, std::uint32_t id, int depth) {
    if (depth > kMaxTypeDepth || id >= registry.types.size()) return false;
    const TypeInfo& t = registry.types[id];
    switch (t.kind) {
        case TypeKind::Composite:
            for (const auto& f : t.fields)
                if (!zero_sized(registry, f.type, depth + 1)) return false;
            return true;
        case TypeKind::Tuple:
            for (auto m : t.members)
                if (!zero_sized(registry, m, depth + 1)) return false;
            return true;
        case TypeKind::Array:
            return t.length == 0 || zero_sized(registry, t.element, depth + 1);
        default:
            return false;
    }
}

}  // namespace

// Each factory sets the kind and only the member that kind reads; the other members keep their
// defaults.
ScaleValue ScaleValue::of_bool(bool b) {
    ScaleValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

ScaleValue ScaleValue::of_uint(uint128 x) {
    ScaleValue v;
    v.kind = Kind::Uint;
    v.uint = x;
    return v;
}

ScaleValue ScaleValue::of_bytes(std::vector<std::uint8_t> b) {
    ScaleValue v;
    v.kind = Kind::Bytes;
    v.bytes = std::move(b);
    return v;
}

// Fields come out unnamed, so fields() matches them by position.
ScaleValue ScaleValue::composite(std::vector<ScaleValue> values) {
    ScaleValue v;
    v.kind = Kind::Composite;
    for (auto& value : values)
        v.fields.push_back({std::nullopt, std::move(value)});
    return v;
}

// Matching by name happens only if the first field here has a name and so does the type's first
// field.
ScaleValue ScaleValue::named(std::vector<Field> fields) {
    ScaleValue v;
    v.kind = Kind::Composite;
    v.fields = std::move(fields);
    return v;
}

ScaleValue ScaleValue::of_variant(std::string name, std::vector<Field> fields) {
    ScaleValue v;
    v.kind = Kind::Variant;
    v.variant = std::move(name);
    v.fields = std::move(fields);
    return v;
}

ScaleValue ScaleValue::sequence(std::vector<ScaleValue> items) {
    ScaleValue v;
    v.kind = Kind::Sequence;
    v.items = std::move(items);
    return v;
}

// Options are plain variants named "None" and "Some", so the target type needs variants with
// exactly those names.
ScaleValue ScaleValue::none() {
    return of_variant("None");
}

ScaleValue ScaleValue::some(ScaleValue inner) {
    std::vector<Field> fields;
    fields.push_back({std::nullopt, std::move(inner)});
    return of_variant("Some", std::move(fields));
}

std::expected<void, std::string> encode_scale_value(const TypeRegistry& registry,
                                                    std::uint32_t type_id, const ScaleValue& value,
                                                    std::vector<std::uint8_t>& out) {
    // Truncating to start erases only this call's partial output and keeps whatever the caller
    // already had in out.
    const std::size_t start = out.size();
    auto status = Encoder(registry, out).encode(type_id, value, 0);
    if (!status) out.resize(start);
    return status;
}

bool is_zero_sized(const TypeRegistry& registry, std::uint32_t type_id) {
    return zero_sized(registry, type_id, 0);
}

// The first pallet with a matching index decides the result; its errors are returned without
// searching further. The returned pointer points into metadata.registry and stays valid only while
// metadata lives.
std::expected<const TypeVariant*, std::string> lookup_call(const RuntimeMetadata& metadata,
                                                           std::uint8_t pallet_index,
                                                           std::uint8_t call_index) {
    for (const auto& pallet : metadata.pallets) {
        if (pallet.index != pallet_index) continue;
        if (!pallet.call_type) return std::unexpected("pallet " + pallet.name + " has no calls");
        const auto id = *pallet.call_type;
        if (id >= metadata.registry.types.size() ||
            metadata.registry.types[id].kind != TypeKind::Variant)
            return std::unexpected("call type of pallet " + pallet.name + " is not a variant");
        for (const auto& v : metadata.registry.types[id].variants) {
            if (v.index == call_index) return &v;
        }
        return std::unexpected("pallet " + pallet.name + " has no call with index " +
                               std::to_string(call_index));
    }
    return std::unexpected("no pallet with index " + std::to_string(pallet_index));
}

}  // namespace velmora_substrate
