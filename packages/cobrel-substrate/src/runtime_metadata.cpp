/*
 * Decodes SCALE-encoded runtime metadata of versions 14 to 16 into a RuntimeMetadata. It keeps the
 * type registry, pallet names and indices, storage names and hashers, call type ids, view
 * functions, runtime API names and transaction extensions, and skips everything else.
 * decode_runtime_metadata checks the prefix and the version byte, then read_body walks the
 * sections in a fixed order: registry, pallets, extrinsic info, then for v15 and later the APIs,
 * outer enums and custom values. Skipped fields must still be consumed, because each section
 * begins where the previous one ends. Helpers return a Status or expected carrying a message, and
 * the top level appends the byte position reached.
 */
#include "velmora_substrate/runtime_metadata.hpp"

#include <algorithm>
#include <new>

#include "velmora_scale/scale.hpp"

namespace velmora_substrate {

namespace {

using velmora_scale::Reader;
using Status = std::expected<void, std::string>;

// Runs a step and returns its error from the enclosing function. The do/while wrapper lets it
// stand as the body of an unbraced if or loop.
#define VM_TRY(expr)                                                 \
    do {                                                             \
        auto vm_status_ = (expr);                                    \
        if (!vm_status_) return std::unexpected(vm_status_.error()); \
    } while (0)
// Declares var from an expected result, or returns the error. It expands to several statements, so
// unlike VM_TRY it cannot be the body of an unbraced if or loop.
#define VM_LET(var, expr)                                              \
    auto var##_result_ = (expr);                                       \
    if (!var##_result_) return std::unexpected(var##_result_.error()); \
    auto var = std::move(*var##_result_)

// Reserves room for `count` elements, but never more than the remaining input can hold when
// each element takes at least `min_bytes` of it: a claimed count costs memory only in proportion
// to the bytes that back it.
template <typename T>
void reserve_backed(std::vector<T>& out, std::size_t count, const Reader& r,
                    std::size_t min_bytes) {
    // min_bytes must be nonzero. Example: a claimed 1,000,000 fields with 40 bytes left and
    // min_bytes 4 reserves only 10. The loop still runs toward the claimed count and fails on the
    // first read past the end.
    out.reserve(std::min(count, r.remaining() / min_bytes));
}

// Smallest encodings of the elements the decoder keeps.
constexpr std::size_t kMinText = 1;       // compact length 0
constexpr std::size_t kMinField = 4;      // name tag, type, type-name tag, docs
constexpr std::size_t kMinVariant = 4;    // name, fields, index, docs
constexpr std::size_t kMinType = 6;       // id, path, parameters, definition (2), docs
constexpr std::size_t kMinStorage = 6;    // name, modifier, kind, type, default, docs
constexpr std::size_t kMinPallet = 7;     // name, storage, calls, events, constants, errors, index
constexpr std::size_t kMinView = 37;      // id (32), name, inputs, output, docs, deprecation
constexpr std::size_t kMinExtension = 3;  // identifier, two types
constexpr std::size_t kMinVersion = 2;    // key, index count

// Runs `each` for every element of a compact-length sequence. Elements take at least one byte,
// so the count is bounded by the remaining input.
template <typename F>
Status each_element(Reader& r, F&& each) {
    VM_LET(count, r.sequence_length());
    // Stops at the first failing element and returns its error. The reader is left wherever that
    // element failed.
    for (std::size_t i = 0; i < count; ++i)
        VM_TRY(each());
    return {};
}

Status skip_texts(Reader& r) {
    // Consumes a sequence of byte strings without building them, as used for docs.
    return each_element(r, [&]() { return r.skip_byte_string(); });
}

std::expected<std::vector<std::string>, std::string> read_texts(Reader& r) {
    VM_LET(count, r.sequence_length());
    std::vector<std::string> out;
    reserve_backed(out, count, r, kMinText);
    for (std::size_t i = 0; i < count; ++i) {
        VM_LET(text, r.text());
        out.push_back(std::move(text));
    }
    return out;
}

Status skip_option_text(Reader& r) {
    VM_LET(some, r.option_tag());
    // A None option consumes only its tag byte.
    if (some) VM_TRY(r.skip_byte_string());
    return {};
}

Status skip_option_compact(Reader& r) {
    VM_LET(some, r.option_tag());
    if (some) VM_TRY(r.compact_u32());
    return {};
}

// Each field is an optional name, a compact type id, an optional type name and docs. Only the name
// and the type id are kept, and unnamed fields keep the default name.
std::expected<std::vector<TypeField>, std::string> read_fields(Reader& r) {
    VM_LET(count, r.sequence_length());
    std::vector<TypeField> fields;
    reserve_backed(fields, count, r, kMinField);
    for (std::size_t i = 0; i < count; ++i) {
        TypeField field;
        VM_LET(named, r.option_tag());
        if (named) {
            VM_LET(name, r.text());
            field.name = std::move(name);
        }
        VM_LET(type, r.compact_u32());
        field.type = type;
        VM_TRY(skip_option_text(r));  // type name
        VM_TRY(skip_texts(r));        // docs
        fields.push_back(std::move(field));
    }
    return fields;
}

Status read_type_def(Reader& r, TypeInfo& t) {
    VM_LET(tag, r.u8());
    // Tags 0 to 7 select the definition shape, and any other tag fails the whole decode.
    switch (tag) {
        case 0: {
            t.kind = TypeKind::Composite;
            VM_LET(fields, read_fields(r));
            t.fields = std::move(fields);
            return {};
        }
        case 1: {
            t.kind = TypeKind::Variant;
            VM_LET(count, r.sequence_length());
            reserve_backed(t.variants, count, r, kMinVariant);
            for (std::size_t i = 0; i < count; ++i) {
                TypeVariant v;
                VM_LET(name, r.text());
                v.name = std::move(name);
                VM_LET(fields, read_fields(r));
                v.fields = std::move(fields);
                // The variant index is its own byte and need not match the variant's position in
                // the list.
                VM_LET(index, r.u8());
                v.index = index;
                VM_TRY(skip_texts(r));
                t.variants.push_back(std::move(v));
            }
            return {};
        }
        case 2: {
            t.kind = TypeKind::Sequence;
            VM_LET(element, r.compact_u32());
            t.element = element;
            return {};
        }
        case 3: {
            t.kind = TypeKind::Array;
            // The array length is a fixed four-byte u32 rather than a compact, and it comes before
            // the element type.
            VM_LET(length, r.u32());
            VM_LET(element, r.compact_u32());
            t.length = length;
            t.element = element;
            return {};
        }
        case 4: {
            t.kind = TypeKind::Tuple;
            VM_LET(count, r.sequence_length());
            reserve_backed(t.members, count, r, 1);
            for (std::size_t i = 0; i < count; ++i) {
                VM_LET(member, r.compact_u32());
                t.members.push_back(member);
            }
            return {};
        }
        case 5: {
            t.kind = TypeKind::Primitive;
            VM_LET(p, r.u8());
            // Only tags up to PrimitiveKind::I256 reach the cast.
            if (p > static_cast<std::uint8_t>(PrimitiveKind::I256)) {
                return std::unexpected("invalid primitive tag " + std::to_string(p));
            }
            t.primitive = static_cast<PrimitiveKind>(p);
            return {};
        }
        case 6: {
            t.kind = TypeKind::Compact;
            VM_LET(inner, r.compact_u32());
            t.element = inner;
            return {};
        }
        case 7: {
            t.kind = TypeKind::BitSequence;
            // The store and order type ids are kept in element and bit_order respectively.
            VM_LET(store, r.compact_u32());
            VM_LET(order, r.compact_u32());
            t.element = store;
            t.bit_order = order;
            return {};
        }
        default:
            return std::unexpected("invalid type definition tag " + std::to_string(tag));
    }
}

// Types are appended in encoded order. parse_metadata indexes this vector by position, not by each
// type's id.
Status read_registry(Reader& r, TypeRegistry& registry) {
    VM_LET(count, r.sequence_length());
    reserve_backed(registry.types, count, r, kMinType);
    for (std::size_t i = 0; i < count; ++i) {
        TypeInfo t;
        VM_LET(id, r.compact_u32());
        t.id = id;
        VM_LET(path, read_texts(r));
        t.path = std::move(path);
        // Each type parameter is a name and an optional type id, and both are skipped.
        VM_TRY(each_element(r, [&]() -> Status {  // type parameters
            VM_TRY(r.skip_byte_string());
            return skip_option_compact(r);
        }));
        VM_TRY(read_type_def(r, t));
        VM_TRY(skip_texts(r));
        registry.types.push_back(std::move(t));
    }
    return {};
}

// ItemDeprecationInfo (V16): 0 not deprecated, 1 without note, 2 note and optional since.
Status skip_item_deprecation(Reader& r) {
    VM_LET(tag, r.u8());
    if (tag == 0 || tag == 1) return {};
    if (tag != 2) return std::unexpected("invalid deprecation tag " + std::to_string(tag));
    VM_TRY(r.skip_byte_string());
    return skip_option_text(r);
}

// EnumDeprecationInfo (V16): map of variant index -> 1 without note | 2 note and since.
Status skip_enum_deprecation(Reader& r) {
    return each_element(r, [&]() -> Status {
        VM_TRY(r.u8());
        VM_LET(tag, r.u8());
        if (tag == 1) return {};
        if (tag != 2)
            return std::unexpected("invalid variant deprecation tag " + std::to_string(tag));
        VM_TRY(r.skip_byte_string());
        return skip_option_text(r);
    });
}

// An optional enum type reference: V14/V15 a compact id, V16 the id and its deprecation info.
std::expected<std::optional<std::uint32_t>, std::string> read_enum_ref(Reader& r,
                                                                       std::uint8_t version) {
    VM_LET(some, r.option_tag());
    if (!some) return std::optional<std::uint32_t>{};
    VM_LET(type, r.compact_u32());
    if (version >= 16) VM_TRY(skip_enum_deprecation(r));
    return std::optional<std::uint32_t>{type};
}

Status read_storage(Reader& r, MetadataPallet& pallet, std::uint8_t version) {
    // With no storage, has_storage stays false and the pallet has no storage items.
    VM_LET(some, r.option_tag());
    if (!some) return {};
    pallet.has_storage = true;
    VM_TRY(r.skip_byte_string());  // prefix
    VM_LET(count, r.sequence_length());
    reserve_backed(pallet.storage, count, r, kMinStorage);
    for (std::size_t i = 0; i < count; ++i) {
        MetadataStorageItem item;
        VM_LET(name, r.text());
        item.name = std::move(name);
        VM_LET(modifier, r.u8());
        // Only modifiers 0 and 1 are accepted. The modifier's value is not kept.
        if (modifier > 1)
            return std::unexpected("invalid storage modifier " + std::to_string(modifier));
        VM_LET(kind, r.u8());
        // Kind 0 is a plain entry with a single value type and therefore no hashers. Kind 1 is a
        // map with one hasher byte per key part, followed by key and value types.
        if (kind == 0) {
            VM_TRY(r.compact_u32());
        } else if (kind == 1) {
            VM_LET(hashers, r.sequence_length());
            reserve_backed(item.hashers, hashers, r, 1);
            for (std::size_t h = 0; h < hashers; ++h) {
                VM_LET(hasher, r.u8());
                // Hashers are limited to 0..6, which parse_metadata relies on when translating
                // them.
                if (hasher > 6)
                    return std::unexpected("invalid storage hasher " + std::to_string(hasher));
                item.hashers.push_back(hasher);
            }
            VM_TRY(r.compact_u32());  // key type
            VM_TRY(r.compact_u32());  // value type
        } else {
            return std::unexpected("invalid storage entry type tag " + std::to_string(kind));
        }
        VM_TRY(r.skip_byte_string());  // default value
        VM_TRY(skip_texts(r));
        // Only v16 adds deprecation info after the docs.
        if (version >= 16) VM_TRY(skip_item_deprecation(r));
        pallet.storage.push_back(std::move(item));
    }
    return {};
}

// Runtime API method or view function body after its name: inputs, output, docs.
Status skip_function_signature(Reader& r) {
    // Inputs are (name, type id) pairs, and the output is a single type id; everything is skipped.
    VM_TRY(each_element(r, [&]() -> Status {
        VM_TRY(r.skip_byte_string());
        VM_LET(type, r.compact_u32());
        (void)type;
        return {};
    }));
    VM_TRY(r.compact_u32());
    return skip_texts(r);
}

Status read_pallets(Reader& r, RuntimeMetadata& md) {
    const std::uint8_t v = md.version;
    VM_LET(count, r.sequence_length());
    reserve_backed(md.pallets, count, r, kMinPallet);
    for (std::size_t i = 0; i < count; ++i) {
        MetadataPallet pallet;
        VM_LET(name, r.text());
        pallet.name = std::move(name);
        // The order is fixed by the format: name, storage, calls, events, constants, errors, then
        // the v16-only blocks, the index, docs and deprecation.
        VM_TRY(read_storage(r, pallet, v));
        VM_LET(calls, read_enum_ref(r, v));
        pallet.call_type = calls;
        VM_TRY(read_enum_ref(r, v));              // events
        VM_TRY(each_element(r, [&]() -> Status {  // constants
            VM_TRY(r.skip_byte_string());
            VM_TRY(r.compact_u32());
            VM_TRY(r.skip_byte_string());
            VM_TRY(skip_texts(r));
            if (v >= 16) VM_TRY(skip_item_deprecation(r));
            return {};
        }));
        VM_TRY(read_enum_ref(r, v));  // errors
        // Only v16 carries associated types and view functions, placed between the errors
        // reference and the index.
        if (v >= 16) {
            VM_TRY(each_element(r, [&]() -> Status {  // associated types
                VM_TRY(r.skip_byte_string());
                VM_TRY(r.compact_u32());
                return skip_texts(r);
            }));
            VM_LET(views, r.sequence_length());
            reserve_backed(pallet.view_functions, views, r, kMinView);
            for (std::size_t f = 0; f < views; ++f) {
                MetadataViewFunction view;
                // The view function id is exactly 32 raw bytes, with no length prefix.
                VM_LET(id, r.bytes(32));
                std::copy(id.begin(), id.end(), view.id.begin());
                VM_LET(view_name, r.text());
                view.name = std::move(view_name);
                VM_TRY(skip_function_signature(r));
                VM_TRY(skip_item_deprecation(r));
                pallet.view_functions.push_back(std::move(view));
            }
        }
        VM_LET(index, r.u8());
        pallet.index = index;
        // Pallet docs exist from v15 on, and pallet deprecation only in v16.
        if (v >= 15) VM_TRY(skip_texts(r));
        if (v >= 16) VM_TRY(skip_item_deprecation(r));
        md.pallets.push_back(std::move(pallet));
    }
    return {};
}

// Each extension is an identifier followed by two type ids, the second of which is kept as
// implicit.
Status read_signed_extensions(Reader& r, RuntimeMetadata& md) {
    VM_LET(count, r.sequence_length());
    reserve_backed(md.extensions, count, r, kMinExtension);
    for (std::size_t i = 0; i < count; ++i) {
        MetadataExtension ext;
        VM_LET(identifier, r.text());
        ext.identifier = std::move(identifier);
        VM_LET(type, r.compact_u32());
        ext.type = type;
        VM_LET(implicit, r.compact_u32());
        ext.implicit = implicit;
        md.extensions.push_back(std::move(ext));
    }
    return {};
}

Status read_extrinsic(Reader& r, RuntimeMetadata& md) {
    // decode_runtime_metadata rejects every version outside 14..16 beforehand, so only 16 reaches
    // the default case.
    switch (md.version) {
        case 14:
            VM_TRY(r.compact_u32());  // extrinsic type
            VM_TRY(r.u8());           // version
            return read_signed_extensions(r, md);
        case 15:
            VM_TRY(r.u8());  // version
            for (int i = 0; i < 4; ++i)
                VM_TRY(r.compact_u32());  // address, call, signature, extra
            return read_signed_extensions(r, md);
        default: {
            // v16 lists supported extrinsic versions as a byte string and the address, call and
            // signature types. Then come per-extension-version index lists, and finally the
            // extensions those indices refer to.
            VM_TRY(r.skip_byte_string());  // supported versions
            for (int i = 0; i < 3; ++i)
                VM_TRY(r.compact_u32());  // address, call, signature
            VM_LET(versions, r.sequence_length());
            reserve_backed(md.extensions_by_version, versions, r, kMinVersion);
            for (std::size_t i = 0; i < versions; ++i) {
                // Each extension version key is a single byte, read as the map key that
                // extensions_of later compares against.
                VM_LET(key, r.u8());
                VM_LET(n, r.sequence_length());
                std::vector<std::uint32_t> indices;
                reserve_backed(indices, n, r, 1);
                for (std::size_t k = 0; k < n; ++k) {
                    VM_LET(index, r.compact_u32());
                    indices.push_back(index);
                }
                md.extensions_by_version.emplace_back(key, std::move(indices));
            }
            return read_signed_extensions(r, md);
        }
    }
}

Status read_apis(Reader& r, RuntimeMetadata& md) {
    VM_LET(count, r.sequence_length());
    std::vector<std::string> names;
    // Each API needs at least three bytes: a name length, a method count and a docs count.
    reserve_backed(names, count, r, 3);  // name, methods, docs
    for (std::size_t i = 0; i < count; ++i) {
        VM_LET(name, r.text());
        names.push_back(std::move(name));
        VM_TRY(each_element(r, [&]() -> Status {
            VM_TRY(r.skip_byte_string());
            VM_TRY(skip_function_signature(r));
            if (md.version >= 16) VM_TRY(skip_item_deprecation(r));
            return {};
        }));
        VM_TRY(skip_texts(r));
        if (md.version >= 16) {
            VM_TRY(r.compact_u32());  // api version
            VM_TRY(skip_item_deprecation(r));
        }
    }
    md.api_names = std::move(names);
    return {};
}

Status read_body(Reader& r, RuntimeMetadata& md) {
    VM_TRY(read_registry(r, md.registry));
    VM_TRY(read_pallets(r, md));
    VM_TRY(read_extrinsic(r, md));
    // The runtime type exists only up to v15, and v14 ends right after it. v15 and v16 both
    // continue with runtime APIs.
    if (md.version <= 15) VM_TRY(r.compact_u32());  // runtime type
    if (md.version == 14) return {};
    VM_TRY(read_apis(r, md));
    for (int i = 0; i < 3; ++i)
        VM_TRY(r.compact_u32());              // outer enums: call, event, error
    return each_element(r, [&]() -> Status {  // custom values
        VM_TRY(r.skip_byte_string());
        VM_TRY(r.compact_u32());
        return r.skip_byte_string();
    });
}

}  // namespace

std::expected<RuntimeMetadata, std::string> decode_runtime_metadata(
    std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    RuntimeMetadata md;
    auto fail = [&](const std::string& why) {
        return std::unexpected("metadata decode: " + why + " at byte " +
                               std::to_string(r.position()));
    };
    // The four-byte prefix is consumed ahead of the version byte.
    if (auto magic = r.u32(); !magic) return fail(magic.error());
    auto version = r.u8();
    if (!version) return fail(version.error());
    md.version = *version;
    // Versions below 8, from 8 to 13, and above 16 each fail with their own message, and only 14,
    // 15 and 16 are decoded. These early errors carry no byte position.
    if (md.version < 8) {
        return std::unexpected("metadata decode: metadata version " + std::to_string(md.version) +
                               " can no longer be decoded");
    }
    if (md.version < 14) {
        return std::unexpected("unsupported metadata version: " + std::to_string(md.version));
    }
    if (md.version > 16) {
        return std::unexpected("metadata decode: unknown metadata version " +
                               std::to_string(md.version));
    }
    // An allocation failure anywhere in the body becomes an ordinary decode error that includes
    // the position reached, instead of propagating.
    try {
        if (auto body = read_body(r, md); !body) return fail(body.error());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    return md;
}

}  // namespace velmora_substrate
