/*
 * Builds version-5 general extrinsics whose extension bytes are encoded against types read from
 * runtime metadata. build_v5_orvaline_people_extrinsic decodes the raw metadata and checks that
 * the call exists. It then takes the extension list for extension version 0 from
 * extensions_for_version and passes an OrvalinePeopleV5Extensions provider to
 * encode_v5_general_extrinsic. The encoder walks the extensions in list order and asks the
 * provider for each one that is not zero-sized. The provider maps extension names to ScaleValue
 * trees, converting AsCoinage through orvaline_as_coinage_value. Inside the walk errors travel as
 * ExtensionError, and on the way out they become text or GeneralError.
 */
#include "velmora_coinage/tx_v5.hpp"

#include <cstdlib>

#include "velmora_scale/scale.hpp"

namespace velmora_coinage {

namespace {

using velmora_substrate::ScaleValue;
using Field = ScaleValue::Field;

// Folds only a to lower case, so b must already be lower-case ASCII. Non-letters must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

Bytes to_bytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

// A missing extension's text already names the extension. Other failures return only their own
// text, which the caller prefixes with the extension name.
std::string extension_error_text(const ExtensionError& error) {
    if (const auto* missing = std::get_if<ExtensionNotFound>(&error))
        return "no value for transaction extension `" + missing->name + "`";
    return std::get<ExtensionFailure>(error).text;
}

std::expected<std::vector<velmora_substrate::MetadataExtension>, std::string>
extensions_for_version(const velmora_substrate::RuntimeMetadata& metadata, std::uint8_t version) {
    // Before metadata version 16 there is a single extension list, usable only as extension
    // version 0.
    if (metadata.version < 16) {
        if (version != 0)
            return std::unexpected("metadata version " + std::to_string(metadata.version) +
                                   " has only extension version 0");
        return metadata.extensions;
    }
    // From version 16 onward, each per-version entry holds indices into the shared extension list.
    // The first entry whose key matches is used, and each index is bounds-checked: index 5 against
    // a list of 5 fails rather than reading past the end.
    for (const auto& [key, indices] : metadata.extensions_by_version) {
        if (key != version) continue;
        std::vector<velmora_substrate::MetadataExtension> out;
        out.reserve(indices.size());
        for (auto index : indices) {
            if (index >= metadata.extensions.size())
                return std::unexpected("transaction extension index " + std::to_string(index) +
                                       " is not in the metadata's list of " +
                                       std::to_string(metadata.extensions.size()));
            out.push_back(metadata.extensions[index]);
        }
        return out;
    }
    return std::unexpected("no transaction extensions for extension version " +
                           std::to_string(version));
}

std::expected<Bytes, std::string> encode_v5_general_extrinsic(
    std::uint8_t pallet_index, std::uint8_t call_index, std::span<const std::uint8_t> call_args,
    std::uint8_t extension_version, const ExtensionValueProvider& provider,
    const velmora_substrate::TypeRegistry& registry,
    const std::vector<velmora_substrate::MetadataExtension>& extensions) {
    // Body order is the header byte, the extension version, each extension's bytes in list order,
    // the pallet index, the call index, and then the raw call arguments.
    Bytes body{0x45, extension_version};
    for (const auto& ext : extensions) {
        // Zero-sized extension types add no bytes, so the provider is never asked for them and
        // does not need to know their names.
        if (velmora_substrate::is_zero_sized(registry, ext.type)) continue;
        auto status = provider.encode_extension(ext.identifier, ext.type, registry, body);
        if (!status) {
            // A not-found error keeps its own text because that text already names the extension.
            // Other errors get the identifier prefixed.
            if (std::holds_alternative<ExtensionNotFound>(status.error()))
                return std::unexpected(extension_error_text(status.error()));
            return std::unexpected("transaction extension `" + ext.identifier +
                                   "`: " + extension_error_text(status.error()));
        }
    }
    body.push_back(pallet_index);
    body.push_back(call_index);
    body.insert(body.end(), call_args.begin(), call_args.end());
    return length_prefixed(body);
}

// Turns an AsCoinageInfo into a ScaleValue variant for metadata-typed encoding, splitting
// AsUnloadToken's alias_proofs bytes back into individual proofs.
std::expected<ScaleValue, std::string> orvaline_as_coinage_value(const AsCoinageInfo& info) {
    if (std::holds_alternative<AsCoin>(info)) return ScaleValue::of_variant("AsCoin");
    if (std::holds_alternative<AsUnloadTokenFromOutput>(info))
        return std::unexpected(
            "metadata-driven Orvaline AsCoinage encoding is not implemented for "
            "AsUnloadTokenFromOutput");
    const auto& token = std::get<AsUnloadToken>(info);
    // alias_proofs must be a compact count followed by exactly that many kAliasProofSize-byte
    // proofs. With a count of 2 but bytes for only one and a half proofs, proof 1 is reported as
    // truncated. Any bytes left after the last proof are also rejected.
    velmora_scale::Reader r(token.alias_proofs);
    auto count = r.compact_u32();
    if (!count) return std::unexpected("decode alias proof count: " + count.error());
    std::vector<ScaleValue> proofs;
    // The count is not trusted: each proof is taken only once its bytes are there.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto proof = r.bytes(kAliasProofSize);
        if (!proof) return std::unexpected("alias proof " + std::to_string(i) + " was truncated");
        proofs.push_back(ScaleValue::of_bytes(to_bytes(*proof)));
    }
    if (!r.empty())
        return std::unexpected("alias proof payload had " + std::to_string(r.remaining()) +
                               " trailing bytes after decoding");
    std::vector<Field> proof_fields;
    proof_fields.push_back({"signature", ScaleValue::of_bytes(to_bytes(token.proof.signature))});
    proof_fields.push_back({"account", ScaleValue::of_bytes(to_bytes(token.proof.account))});
    std::vector<Field> fields;
    fields.push_back({"proof", ScaleValue::of_variant("Sr25519", std::move(proof_fields))});
    fields.push_back({"period", ScaleValue::of_uint(token.period)});
    fields.push_back({"counter", ScaleValue::of_uint(token.counter)});
    fields.push_back({"alias_proofs", ScaleValue::sequence(std::move(proofs))});
    return ScaleValue::of_variant("AsUnloadTokenLitePeople", std::move(fields));
}

// Reads COINAGE_RESTRICT_ORIGINS on every call. "1", or "true" in any letter case, turns it on;
// unset, empty or any other value such as "yes" leaves it off.
bool orvaline_people_restrict_origins_enabled() {
    const char* value = std::getenv("COINAGE_RESTRICT_ORIGINS");
    if (value == nullptr) return false;
    const std::string_view v(value);
    return v == "1" || ascii_iequals(v, "true");
}

// Picks each extension's value by name from the stored inputs, then encodes it under the metadata
// type id. The byte form therefore follows the registry's type rather than a hand-written layout.
std::expected<void, ExtensionError> OrvalinePeopleV5Extensions::encode_extension(
    std::string_view name, std::uint32_t type_id, const velmora_substrate::TypeRegistry& registry,
    Bytes& out) const {
    ScaleValue value;
    if (name == "AsCoinage") {
        // With no AsCoinage input the value encodes as None. A conversion error is reported as a
        // failure, not as a missing extension.
        if (!inputs_.as_coinage) {
            value = ScaleValue::none();
        } else {
            auto converted = orvaline_as_coinage_value(*inputs_.as_coinage);
            if (!converted) return std::unexpected(ExtensionFailure{converted.error()});
            value = ScaleValue::some(std::move(*converted));
        }
    } else if (name == "CheckNonce") {
        value = ScaleValue::composite({ScaleValue::of_uint(inputs_.nonce)});
    } else if (name == "CheckMortality") {
        // Extrinsics from this provider are always Immortal, and multi-signature verification is
        // always Disabled.
        value = ScaleValue::of_variant("Immortal");
    } else if (name == "RestrictOrigins") {
        value = ScaleValue::of_bool(restrict_origins_);
    } else if (name == "VerifyMultiSignature") {
        value = ScaleValue::of_variant("Disabled");
    } else if (name == "ChargeAssetTxPayment") {
        // The tip is paired with None as the second field.
        value = ScaleValue::composite({ScaleValue::of_uint(inputs_.tip), ScaleValue::none()});
    } else {
        // Names not listed here come back as not found, and the encoder reports them without a
        // name prefix.
        return std::unexpected(ExtensionNotFound{std::string(name)});
    }
    auto status = velmora_substrate::encode_scale_value(registry, type_id, value, out);
    if (!status)
        return std::unexpected(ExtensionFailure{"encode metadata-typed value: " + status.error()});
    return {};
}

std::expected<Bytes, GeneralError> build_v5_orvaline_people_extrinsic(
    const std::optional<Bytes>& raw_metadata, std::span<const std::uint8_t> call,
    const TxInputs& inputs) {
    auto fail = [](std::string text) { return std::unexpected(GeneralError(std::move(text))); };
    if (!raw_metadata) return fail("raw metadata bytes unavailable for OrvalinePeople V5 build");
    if (call.size() < 2) return fail("call_data must include pallet and call indices");
    const Bytes& bytes = *raw_metadata;
    // The byte at offset 4 is treated as the metadata version, as the error text says, and must be
    // 14 to 16. Input shorter than 5 bytes skips this check and is left to the decoder.
    if (bytes.size() >= 5 && (bytes[4] < 14 || bytes[4] > 16))
        return fail("unsupported metadata version for OrvalinePeople V5 build: " +
                    std::to_string(bytes[4]));
    auto metadata = velmora_substrate::decode_runtime_metadata(bytes);
    if (!metadata) return fail(metadata.error());
    // The looked-up call info is used only to confirm that the pallet and call indices exist in
    // the metadata.
    if (auto found = velmora_substrate::lookup_call(*metadata, call[0], call[1]); !found)
        return fail("lookup call info for pallet=" + std::to_string(call[0]) +
                    " call=" + std::to_string(call[1]) + ": " + found.error());
    auto extensions = extensions_for_version(*metadata, 0);
    if (!extensions) return fail("lookup OrvalinePeople extension info: " + extensions.error());
    const OrvalinePeopleV5Extensions provider(inputs, orvaline_people_restrict_origins_enabled());
    // The first two call bytes become the pallet and call indices, and the rest is copied as
    // arguments. Extension version 0 matches the list chosen above.
    auto encoded = encode_v5_general_extrinsic(call[0], call[1], call.subspan(2), 0, provider,
                                               metadata->registry, *extensions);
    if (!encoded) return fail("encode OrvalinePeople V5 general extrinsic: " + encoded.error());
    return std::move(*encoded);
}

}  // namespace velmora_coinage
