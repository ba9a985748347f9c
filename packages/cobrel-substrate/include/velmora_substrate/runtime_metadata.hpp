#pragma once
// Decoder for the runtime metadata formats V14, V15 and V16 (SCALE, with the portable type
// registry). It keeps only what the kit reads: the type registry (for calls and event walks),
// pallet names, indices, storage hashers, call types and view functions, transaction extensions
// and runtime API names. Documentation and other payload are checked and skipped.
//
// Input is untrusted: every length is bounded by the bytes that remain, and malformed input
// yields an error text, never a crash.
//
// Thread: pure functions. Secrets: none (public chain data).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora_substrate {

enum class TypeKind : std::uint8_t {
    Composite,
    Variant,
    Sequence,
    Array,
    Tuple,
    Primitive,
    Compact,
    BitSequence,
};

enum class PrimitiveKind : std::uint8_t {
    Bool,
    Char,
    Str,
    U8,
    U16,
    U32,
    U64,
    U128,
    U256,
    I8,
    I16,
    I32,
    I64,
    I128,
    I256,
};

struct TypeField {
    std::optional<std::string> name;
    std::uint32_t type = 0;
};

struct TypeVariant {
    std::string name;
    std::uint8_t index = 0;
    std::vector<TypeField> fields;
};

// One entry of the portable type registry. Which members are meaningful depends on `kind`:
// composite -> fields; variant -> variants; tuple -> members; sequence, array, compact -> element
// (array also length); bit sequence -> element is the store type, bit_order the order type.
struct TypeInfo {
    std::uint32_t id = 0;
    std::vector<std::string> path;
    TypeKind kind = TypeKind::Composite;
    PrimitiveKind primitive = PrimitiveKind::Bool;
    std::vector<TypeField> fields;
    std::vector<TypeVariant> variants;
    std::vector<std::uint32_t> members;
    std::uint32_t element = 0;
    std::uint32_t length = 0;
    std::uint32_t bit_order = 0;
};

// Types are addressed by their position in `types`.
struct TypeRegistry {
    std::vector<TypeInfo> types;
};

struct MetadataStorageItem {
    std::string name;
    // Hashers in the metadata format's own numbering (0 Blake2_128 ... 6 Identity); empty for a
    // plain item.
    std::vector<std::uint8_t> hashers;
};

struct MetadataViewFunction {
    std::string name;
    std::array<std::uint8_t, 32> id{};
};

struct MetadataPallet {
    std::string name;
    std::uint8_t index = 0;
    bool has_storage = false;
    std::vector<MetadataStorageItem> storage;
    std::optional<std::uint32_t> call_type;
    std::vector<MetadataViewFunction> view_functions;
};

// One transaction extension: its identifier, the type of the value carried in the extrinsic and
// the type of the value that is only signed (V14/V15 "additional signed", V16 "implicit").
struct MetadataExtension {
    std::string identifier;
    std::uint32_t type = 0;
    std::uint32_t implicit = 0;
};

struct RuntimeMetadata {
    std::uint8_t version = 0;
    TypeRegistry registry;
    std::vector<MetadataPallet> pallets;
    // V14/V15: the signed extensions in order. V16: every transaction extension, once.
    std::vector<MetadataExtension> extensions;
    // V16 only: extension version -> indices into `extensions`, in the metadata's order.
    std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> extensions_by_version;
    // Runtime API names (V15 and V16).
    std::optional<std::vector<std::string>> api_names;
};

// Decodes prefixed metadata: four magic bytes (read, not compared), the version byte and the
// metadata of that version. Bytes after the metadata are ignored. Returns: the kept tables.
// Errors are complete texts:
// "metadata decode: {}" for malformed input and versions that cannot be read, "unsupported
// metadata version: {}" for versions 8 to 13.
std::expected<RuntimeMetadata, std::string> decode_runtime_metadata(
    std::span<const std::uint8_t> bytes);

}  // namespace velmora_substrate
