#pragma once
// Type-directed SCALE encoding: a value described by names and numbers is written as the type
// `type_id` of a runtime's portable registry declares it. The registry comes from a node and is
// untrusted: the walk is bounded in depth and never allocates by a length the registry claims.
// Thread: pure functions. Secrets: none.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace velmora_substrate {

// A value to encode. Composites and variant fields are matched to the type's fields by name when
// both sides name them, else by position.
struct ScaleValue {
    enum class Kind { Bool, Uint, Bytes, Composite, Variant, Sequence };
    struct Field;

    Kind kind = Kind::Composite;
    bool boolean = false;
    velmora_scale::uint128 uint = 0;
    std::vector<std::uint8_t> bytes;  // Bytes: for a sequence or array of u8
    std::string variant;              // Variant: the variant's name
    std::vector<Field> fields;        // Composite and Variant
    std::vector<ScaleValue> items;    // Sequence

    // Returns: a value of that kind (the builders never fail).
    static ScaleValue of_bool(bool b);
    static ScaleValue of_uint(velmora_scale::uint128 v);
    static ScaleValue of_bytes(std::vector<std::uint8_t> b);
    // Unnamed fields.
    static ScaleValue composite(std::vector<ScaleValue> values);
    static ScaleValue named(std::vector<Field> fields);
    static ScaleValue of_variant(std::string name, std::vector<Field> fields = {});
    static ScaleValue sequence(std::vector<ScaleValue> items);
    // The variants "None" and "Some" of an option type.
    static ScaleValue none();
    static ScaleValue some(ScaleValue inner);
};

struct ScaleValue::Field {
    std::optional<std::string> name;
    ScaleValue value;
};

// Appends `value` encoded as type `type_id`. The error says which type refused which value.
// A composite of one field (a newtype) also takes the bare inner value. On error `out` is cut
// back to its size before the call.
// Errors, {type} being "type {id}" and its last path segment in parentheses: "type nesting deeper
// than allowed", "type {id} not in the registry", "{type} cannot hold {a boolean|an unsigned
// integer|bytes|a composite|a variant|a sequence}", "{type} has no variant \"{name}\"", "{type}
// has {n} members, got {m}", "{where} has {n} fields, got {m}", "{where}: no value for field
// \"{name}\"", "{type} holds {n} elements, got {m}", "{type} is not a list of bytes", "{type}: bit
// sequences are not supported", "{type}: only unsigned integers and booleans are supported as
// primitives", "{type}: {value} does not fit in {bits} bits"; a failure inside a field is
// prefixed with its path ("{where}.{field}: "), {where} naming the type (and variant).
std::expected<void, std::string> encode_scale_value(const TypeRegistry& registry,
                                                    std::uint32_t type_id, const ScaleValue& value,
                                                    std::vector<std::uint8_t>& out);

// Returns: true when every value of the type encodes to no bytes: empty composites and tuples,
// arrays of length 0, and composites, tuples and arrays made only of such types. Unknown ids and
// types deeper than the walk allows are not zero-sized.
bool is_zero_sized(const TypeRegistry& registry, std::uint32_t type_id);

// Returns: the call variant `call_index` of the pallet whose index is `pallet_index`; the pointer
// lives as long as `metadata`. Errors: "no pallet with index {}", "pallet {} has no calls", "call
// type of pallet {} is not a variant", "pallet {} has no call with index {}".
std::expected<const TypeVariant*, std::string> lookup_call(const RuntimeMetadata& metadata,
                                                           std::uint8_t pallet_index,
                                                           std::uint8_t call_index);

}  // namespace velmora_substrate
