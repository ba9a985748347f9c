#pragma once
// Runtime metadata bytes of version 14, 15 or 16 from a small description, for tests. Types get
// ids in the order they are added (a portable registry addresses types by position).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora_substrate/runtime_metadata.hpp"

namespace coinage_test {

using Bytes = std::vector<std::uint8_t>;
using velmora_substrate::PrimitiveKind;

struct FieldSpec {
    std::optional<std::string> name;
    std::uint32_t type = 0;
};
struct VariantSpec {
    std::string name;
    std::uint8_t index = 0;
    std::vector<FieldSpec> fields;
};
struct StorageSpec {
    std::string name;
    std::vector<std::uint8_t> hashers;  // metadata numbering; empty: a plain item
    std::uint32_t key_type = 0;
    std::uint32_t value_type = 0;
};
struct ViewSpec {
    std::array<std::uint8_t, 32> id{};
    std::string name;
    std::vector<std::pair<std::string, std::uint32_t>> inputs;
    std::uint32_t output = 0;
};
struct PalletSpec {
    std::string name;
    std::uint8_t index = 0;
    std::optional<std::uint32_t> calls;
    std::optional<std::uint32_t> events;
    std::optional<std::uint32_t> errors;
    std::vector<StorageSpec> storage;
    std::vector<ViewSpec> views;
};
struct ExtensionSpec {
    std::string identifier;
    std::uint32_t type = 0;
    std::uint32_t implicit = 0;
};

class MetadataBuilder {
  public:
    std::uint32_t primitive(PrimitiveKind kind, std::vector<std::string> path = {});
    std::uint32_t composite(std::vector<std::string> path, std::vector<FieldSpec> fields);
    std::uint32_t variant(std::vector<std::string> path, std::vector<VariantSpec> variants);
    std::uint32_t sequence(std::uint32_t element);
    std::uint32_t array(std::uint32_t length, std::uint32_t element);
    std::uint32_t tuple(std::vector<std::uint32_t> members);
    std::uint32_t compact(std::uint32_t inner);
    // An Option<inner>: variants None = 0 and Some(inner) = 1.
    std::uint32_t option(std::uint32_t inner);
    // The empty tuple ().
    std::uint32_t unit();

    PalletSpec& pallet(std::string name, std::uint8_t index);
    void extension(std::string identifier, std::uint32_t type, std::uint32_t implicit);
    // V16 only: extension versions other than 0 (0 lists every extension in order).
    std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> extra_versions;
    bool list_version0 = true;
    std::uint32_t runtime_type = 0;  // V14/V15 "ty" and the outer enums
    // The extrinsic's address, call and signature types (V15/V16).
    std::uint32_t address_type = 0, call_type = 0, signature_type = 0;

    Bytes build(int version) const;

  private:
    std::uint32_t add(Bytes entry_body);
    std::vector<Bytes> types_;  // path, params, def, docs of each type
    std::vector<PalletSpec> pallets_;
    std::vector<ExtensionSpec> extensions_;
};

// A Coinage runtime: System (0), Balances (10), Assets (14), Coinage (50) with calls, storage
// and view functions, a RuntimeEvent type, and the extensions
// [VerifyMultiSignature, AsCoinage, RestrictOrigins, CheckNonZeroSender, CheckSpecVersion,
//  CheckTxVersion, CheckGenesis, CheckMortality, CheckNonce, CheckWeight, ChargeAssetTxPayment],
// plus `extra` extensions appended with their types (built by the callback).
struct CoinageRuntime {
    MetadataBuilder builder;
    std::uint32_t u8 = 0, u32 = 0, u128 = 0, boolean = 0, unit = 0;
};
// `legacy_storage`: also the older ring-state items Recyclers and RecyclersPendingCoins.
CoinageRuntime coinage_runtime(bool with_extensions = true, bool legacy_storage = false);
// Adds the standard Coinage extension list.
void add_coinage_extensions(CoinageRuntime& rt);

}  // namespace coinage_test
