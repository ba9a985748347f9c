#pragma once
// Version-5 general extrinsics whose transaction extensions are encoded against the types the
// runtime's own metadata declares (the Orvaline People runtime's unload transactions).
//
// Thread: pure functions, except that the origin-restriction switch reads the process
// environment (not safe against a concurrent setenv). Secrets: none (inputs are public
// transaction fields; these extrinsics are unsigned).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora_coinage/tx_extensions.hpp"
#include "velmora_substrate/runtime_metadata.hpp"
#include "velmora_substrate/scale_value.hpp"

namespace velmora_coinage {

// The answer of a value provider that has no value for an extension.
struct ExtensionNotFound {
    std::string name;
};
struct ExtensionFailure {
    std::string text;
};
using ExtensionError = std::variant<ExtensionNotFound, ExtensionFailure>;

// Returns: the text of a provider error: "no value for transaction extension `{}`" or the
// failure's text.
std::string extension_error_text(const ExtensionError& error);

// Supplies the value of each transaction extension by name.
class ExtensionValueProvider {
  public:
    virtual ~ExtensionValueProvider() = default;
    // Appends the encoded value of extension `name`, whose value type is `type_id`.
    // Errors: ExtensionNotFound for a name it has no value for; ExtensionFailure otherwise.
    virtual std::expected<void, ExtensionError> encode_extension(
        std::string_view name, std::uint32_t type_id,
        const velmora_substrate::TypeRegistry& registry, Bytes& out) const = 0;
};

// The transaction extensions of extension version `version`, in the runtime's order (V14/V15:
// the signed extensions, which are version 0).
// Returns: copies of the metadata's extension entries.
// Errors: "metadata version {} has only extension version 0", "transaction extension index {} is
// not in the metadata's list of {}", "no transaction extensions for extension version {}".
std::expected<std::vector<velmora_substrate::MetadataExtension>, std::string>
extensions_for_version(const velmora_substrate::RuntimeMetadata& metadata, std::uint8_t version);

// Compact length, 45, `extension_version`, each extension's value, then pallet index, call index
// and `call_args`. An extension whose value type is zero-sized writes nothing; one the provider
// has no value for is an error naming it.
// Returns: the extrinsic. Errors: "no value for transaction extension `{}`", or "transaction
// extension `{}`: " over the provider's failure text.
std::expected<Bytes, std::string> encode_v5_general_extrinsic(
    std::uint8_t pallet_index, std::uint8_t call_index, std::span<const std::uint8_t> call_args,
    std::uint8_t extension_version, const ExtensionValueProvider& provider,
    const velmora_substrate::TypeRegistry& registry,
    const std::vector<velmora_substrate::MetadataExtension>& extensions);

// The AsCoinage value in the runtime's terms: "AsCoin", or "AsUnloadTokenLitePeople" with its
// proof, period, counter and alias proofs (each 788 bytes).
// Returns: the value to encode against the AsCoinage type. Errors: "decode alias proof count:
// {}", "alias proof {} was truncated", "alias proof payload had {} trailing bytes after
// decoding", and AsUnloadTokenFromOutput refused as not implemented.
std::expected<velmora_substrate::ScaleValue, std::string> orvaline_as_coinage_value(
    const AsCoinageInfo& info);

// Returns: whether COINAGE_RESTRICT_ORIGINS is "1" or "true" in any ASCII case (nothing
// trimmed); false when unset.
bool orvaline_people_restrict_origins_enabled();

// Values for AsCoinage, CheckNonce, CheckMortality (immortal), RestrictOrigins,
// VerifyMultiSignature (disabled) and ChargeAssetTxPayment (tip, no asset).
// Errors: ExtensionNotFound for any other name; ExtensionFailure "encode metadata-typed value:
// {}" when a value does not fit its type, or the text of orvaline_as_coinage_value.
class OrvalinePeopleV5Extensions final : public ExtensionValueProvider {
  public:
    OrvalinePeopleV5Extensions(const TxInputs& inputs, bool restrict_origins)
        : inputs_(inputs), restrict_origins_(restrict_origins) {}
    std::expected<void, ExtensionError> encode_extension(
        std::string_view name, std::uint32_t type_id,
        const velmora_substrate::TypeRegistry& registry, Bytes& out) const override;

  private:
    TxInputs inputs_;
    bool restrict_origins_;
};

// The metadata-typed build from raw metadata bytes (nullopt: none loaded yet). The
// origin-restriction flag is read from the environment on each call.
// Returns: the Compact-length-prefixed extrinsic, extension version 0, unsigned.
// Errors: "raw metadata bytes unavailable for OrvalinePeople V5 build", "call_data must include
// pallet and call indices", "unsupported metadata version for OrvalinePeople V5 build: {}"
// (outside 14..16), the metadata decoder's text, "lookup call info for pallet={} call={}: {}",
// "lookup OrvalinePeople extension info: {}", "encode OrvalinePeople V5 general extrinsic: {}".
std::expected<Bytes, GeneralError> build_v5_orvaline_people_extrinsic(
    const std::optional<Bytes>& raw_metadata, std::span<const std::uint8_t> call,
    const TxInputs& inputs);

}  // namespace velmora_coinage
