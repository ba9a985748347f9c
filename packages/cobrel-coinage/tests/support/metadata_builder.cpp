/*
 * Builds SCALE-encoded runtime metadata for tests, in the layouts of versions 14, 15 and 16. The
 * type methods each append one type-registry entry and return its position, which build() also
 * writes as the type id, so ids follow the order of calls. Pallets, signed extensions and the
 * address, call, signature and runtime type fields are set on the builder and read only when
 * build() serialises everything. coinage_runtime() uses the builder to assemble a runtime with
 * System, Balances, Assets and Coinage pallets, and add_coinage_extensions() appends the
 * signed-extension types and entries on top of it.
 */
#include "metadata_builder.hpp"

#include "velmora_scale/scale.hpp"

namespace coinage_test {

namespace {

namespace scale = velmora_scale;

// A compact count, then each string as SCALE text. This writes paths, and empty docs when the list
// is empty.
void texts(Bytes& b, const std::vector<std::string>& list) {
    scale::put_compact(b, list.size());
    for (const auto& t : list)
        scale::put_text(b, t);
}

// Each field is written as Option<name>, its compact type id, a None type name and empty docs.
void fields(Bytes& b, const std::vector<FieldSpec>& list) {
    scale::put_compact(b, list.size());
    for (const auto& f : list) {
        scale::put_option_tag(b, f.name.has_value());
        if (f.name) scale::put_text(b, *f.name);
        scale::put_compact(b, f.type);
        b.push_back(0);  // no type name
        texts(b, {});
    }
}

// Every type entry begins with this path and parameter list. Each parameter is written as its name
// and Some(type id), and the definition tag byte follows it.
Bytes head(const std::vector<std::string>& path,
           const std::vector<std::pair<std::string, std::uint32_t>>& params = {}) {
    Bytes b;
    texts(b, path);
    scale::put_compact(b, params.size());
    for (const auto& [name, type] : params) {
        scale::put_text(b, name);
        scale::put_option_tag(b, true);
        scale::put_compact(b, type);
    }
    return b;
}

// Tag 1 marks a variant definition. Each variant's index byte is written as given, not as its
// position, so sparse indices such as 0, 10, 14 and 50 are allowed.
void put_variants(Bytes& b, const std::vector<VariantSpec>& variants) {
    b.push_back(1);
    scale::put_compact(b, variants.size());
    for (const auto& v : variants) {
        scale::put_text(b, v.name);
        fields(b, v.fields);
        b.push_back(v.index);
        texts(b, {});
    }
}

// An optional enum reference: V16 adds its (empty) deprecation map.
void enum_ref(Bytes& b, const std::optional<std::uint32_t>& type, int version) {
    // Before version 16, a reference is just Option<compact id>. None writes only the tag byte.
    scale::put_option_tag(b, type.has_value());
    if (!type) return;
    scale::put_compact(b, *type);
    if (version >= 16) b.push_back(0);
}

}  // namespace

// The empty docs list is appended to the body here, so callers pass bodies without docs. The id
// returned is the zero-based position in types_.
std::uint32_t MetadataBuilder::add(Bytes entry_body) {
    texts(entry_body, {});  // docs
    types_.push_back(std::move(entry_body));
    return static_cast<std::uint32_t>(types_.size() - 1);
}

// Tag 5 is a primitive definition. The enum's underlying value is written as the primitive code.
std::uint32_t MetadataBuilder::primitive(PrimitiveKind kind, std::vector<std::string> path) {
    Bytes b = head(path);
    b.push_back(5);
    b.push_back(static_cast<std::uint8_t>(kind));
    return add(std::move(b));
}

// Tag 0 is a composite with the given fields.
std::uint32_t MetadataBuilder::composite(std::vector<std::string> path,
                                         std::vector<FieldSpec> list) {
    Bytes b = head(path);
    b.push_back(0);
    fields(b, list);
    return add(std::move(b));
}

// Variant entries share put_variants with option().
std::uint32_t MetadataBuilder::variant(std::vector<std::string> path,
                                       std::vector<VariantSpec> variants) {
    Bytes b = head(path);
    put_variants(b, variants);
    return add(std::move(b));
}

// Tag 2 is a sequence of the element type.
std::uint32_t MetadataBuilder::sequence(std::uint32_t element) {
    Bytes b = head({});
    b.push_back(2);
    scale::put_compact(b, element);
    return add(std::move(b));
}

// Tag 3 is a fixed array. Its length is a plain u32, not compact, followed by the element id.
std::uint32_t MetadataBuilder::array(std::uint32_t length, std::uint32_t element) {
    Bytes b = head({});
    b.push_back(3);
    scale::put_u32(b, length);
    scale::put_compact(b, element);
    return add(std::move(b));
}

// Tag 4 is a tuple of member ids. With no members this is the unit type.
std::uint32_t MetadataBuilder::tuple(std::vector<std::uint32_t> members) {
    Bytes b = head({});
    b.push_back(4);
    scale::put_compact(b, members.size());
    for (auto m : members)
        scale::put_compact(b, m);
    return add(std::move(b));
}

// Tag 6 wraps the inner type as compact.
std::uint32_t MetadataBuilder::compact(std::uint32_t inner) {
    Bytes b = head({});
    b.push_back(6);
    scale::put_compact(b, inner);
    return add(std::move(b));
}

// The Option path with parameter T bound to inner: None at index 0 has no fields, and Some at
// index 1 has one unnamed field of inner. Each call adds a new entry, so two options over the same
// inner get different ids.
std::uint32_t MetadataBuilder::option(std::uint32_t inner) {
    Bytes b = head({"Option"}, {{"T", inner}});
    put_variants(b, {{"None", 0, {}}, {"Some", 1, {{std::nullopt, inner}}}});
    return add(std::move(b));
}

// A new empty tuple entry is added on every call.
std::uint32_t MetadataBuilder::unit() {
    return tuple({});
}

// The returned reference points into a vector, so a later pallet() call can invalidate it. Fill
// each pallet in before adding the next one.
PalletSpec& MetadataBuilder::pallet(std::string name, std::uint8_t index) {
    pallets_.push_back(PalletSpec{std::move(name), index, {}, {}, {}, {}, {}});
    return pallets_.back();
}

// The extension's type and its implicit type are both ids into this builder's registry.
void MetadataBuilder::extension(std::string identifier, std::uint32_t type,
                                std::uint32_t implicit) {
    extensions_.push_back({std::move(identifier), type, implicit});
}

Bytes MetadataBuilder::build(int version) const {
    // The magic bytes "meta" and one version byte begin the output; the version also selects every
    // layout branch below.
    Bytes b = {'m', 'e', 't', 'a', static_cast<std::uint8_t>(version)};
    // Each type is written as its position as id, followed by its stored body.
    scale::put_compact(b, types_.size());
    for (std::size_t i = 0; i < types_.size(); ++i) {
        scale::put_compact(b, i);
        scale::put_bytes(b, types_[i]);
    }
    scale::put_compact(b, pallets_.size());
    for (const auto& p : pallets_) {
        scale::put_text(b, p.name);
        // The storage section is present only when the pallet has entries, and its prefix is the
        // pallet name again.
        scale::put_option_tag(b, !p.storage.empty());
        if (!p.storage.empty()) {
            scale::put_text(b, p.name);
            scale::put_compact(b, p.storage.size());
            for (const auto& s : p.storage) {
                scale::put_text(b, s.name);
                b.push_back(0);  // optional
                // No hashers gives a plain entry (tag 0) with only a value type. Otherwise tag 1
                // is a map with hashers, key type and value type.
                if (s.hashers.empty()) {
                    b.push_back(0);
                    scale::put_compact(b, s.value_type);
                } else {
                    b.push_back(1);
                    scale::put_byte_string(b, s.hashers);
                    scale::put_compact(b, s.key_type);
                    scale::put_compact(b, s.value_type);
                }
                // The default value is a one-byte encoding of None.
                scale::put_byte_string(b, Bytes{0});  // default: None
                texts(b, {});
                // From version 16, each entry ends with a not-deprecated byte.
                if (version >= 16) b.push_back(0);
            }
        }
        // Calls, events and errors are optional enum references. Constants are always an empty
        // list.
        enum_ref(b, p.calls, version);
        enum_ref(b, p.events, version);
        scale::put_compact(b, 0);  // constants
        enum_ref(b, p.errors, version);
        // Version 16 adds associated types (none) and view functions. A view id is written as its
        // raw 32 bytes, with no length prefix.
        if (version >= 16) {
            scale::put_compact(b, 0);  // associated types
            scale::put_compact(b, p.views.size());
            for (const auto& v : p.views) {
                b.insert(b.end(), v.id.begin(), v.id.end());
                scale::put_text(b, v.name);
                scale::put_compact(b, v.inputs.size());
                for (const auto& [name, type] : v.inputs) {
                    scale::put_text(b, name);
                    scale::put_compact(b, type);
                }
                scale::put_compact(b, v.output);
                texts(b, {});
                b.push_back(0);  // not deprecated
            }
        }
        // The pallet index byte, then pallet docs from version 15 and a deprecation byte from
        // version 16.
        b.push_back(p.index);
        if (version >= 15) texts(b, {});
        if (version >= 16) b.push_back(0);
    }
    // Each extension is written as its identifier, its type id and its implicit type id.
    auto put_extensions = [&] {
        scale::put_compact(b, extensions_.size());
        for (const auto& e : extensions_) {
            scale::put_text(b, e.identifier);
            scale::put_compact(b, e.type);
            scale::put_compact(b, e.implicit);
        }
    };
    // Version 14 writes runtime_type as the extrinsic type id, version byte 4, the extensions,
    // then runtime_type again as the runtime type. It returns early, before the runtime API and
    // outer enum sections.
    if (version == 14) {
        scale::put_compact(b, runtime_type);  // extrinsic type
        b.push_back(4);
        put_extensions();
        scale::put_compact(b, runtime_type);
        return b;
    }
    // Version 15 writes version 4, then the address, call, signature and extra type ids, using
    // runtime_type for extra, then the extensions and the runtime type.
    if (version == 15) {
        b.push_back(4);
        for (auto t : {address_type, call_type, signature_type, runtime_type})
            scale::put_compact(b, t);  // address, call, signature, extra
        put_extensions();
        scale::put_compact(b, runtime_type);
    } else {
        // Version 16 lists the extrinsic versions {4, 5} as a byte string. It then writes a map
        // from extension version to extension indices. The count is 1 for version 0, when
        // list_version0 is set, plus one per extra_versions entry: with list_version0 and one
        // extra entry it is 2. Version 0 lists every extension index in order.
        scale::put_byte_string(b, Bytes{4, 5});
        for (auto t : {address_type, call_type, signature_type})
            scale::put_compact(b, t);
        scale::put_compact(b, (list_version0 ? 1 : 0) + extra_versions.size());
        if (list_version0) {
            b.push_back(0);
            scale::put_compact(b, extensions_.size());
            for (std::size_t i = 0; i < extensions_.size(); ++i)
                scale::put_compact(b, i);
        }
        for (const auto& [key, indices] : extra_versions) {
            b.push_back(key);
            scale::put_compact(b, indices.size());
            for (auto i : indices)
                scale::put_compact(b, i);
        }
        put_extensions();
    }
    // Versions 15 and 16 share this tail: no runtime APIs, three outer enums all set to
    // runtime_type, and no custom entries.
    scale::put_compact(b, 0);  // runtime APIs
    for (int i = 0; i < 3; ++i)
        scale::put_compact(b, runtime_type);  // outer enums
    scale::put_compact(b, 0);                 // custom
    return b;
}

// Type ids depend on the order of the calls below, so adding a type earlier shifts every id after
// it.
CoinageRuntime coinage_runtime(bool with_extensions, bool legacy_storage) {
    CoinageRuntime rt;
    auto& m = rt.builder;
    rt.u8 = m.primitive(PrimitiveKind::U8);
    rt.u32 = m.primitive(PrimitiveKind::U32);
    const auto u64 = m.primitive(PrimitiveKind::U64);
    rt.u128 = m.primitive(PrimitiveKind::U128);
    rt.boolean = m.primitive(PrimitiveKind::Bool);
    rt.unit = m.unit();
    // The one 32-byte account type is shared by every event, call and storage key below.
    const auto account = m.array(32, rt.u8);
    const auto compact_u128 = m.compact(rt.u128);
    const auto bytes4 = m.array(4, rt.u8);

    const auto dispatch_info =
        m.composite({"frame_support", "DispatchInfo"},
                    {{"weight", u64}, {"class", rt.u8}, {"pays_fee", rt.u8}});
    const auto module_error =
        m.composite({"sp_runtime", "ModuleError"}, {{"index", rt.u8}, {"error", bytes4}});
    const auto dispatch_error =
        m.variant({"sp_runtime", "DispatchError"}, {{"Other", 0, {}},
                                                    {"CannotLookup", 1, {}},
                                                    {"BadOrigin", 2, {}},
                                                    {"Module", 3, {{std::nullopt, module_error}}}});
    const auto system_event =
        m.variant({"frame_system", "pallet", "Event"},
                  {{"ExtrinsicSuccess", 0, {{"dispatch_info", dispatch_info}}},
                   {"ExtrinsicFailed",
                    1,
                    {{"dispatch_error", dispatch_error}, {"dispatch_info", dispatch_info}}}});
    const auto system_call = m.variant({"frame_system", "pallet", "Call"},
                                       {{"remark", 0, {{"remark", m.sequence(rt.u8)}}}});
    const auto balances_event =
        m.variant({"pallet_balances", "pallet", "Event"},
                  {{"Transfer", 2, {{"from", account}, {"to", account}, {"amount", rt.u128}}}});
    const auto balances_call =
        m.variant({"pallet_balances", "pallet", "Call"},
                  {{"transfer_allow_death", 0, {{"dest", account}, {"value", compact_u128}}},
                   {"transfer_keep_alive", 3, {{"dest", account}, {"value", compact_u128}}}});
    const auto assets_event = m.variant(
        {"pallet_assets", "pallet", "Event"},
        {{"Transferred",
          3,
          {{"asset_id", rt.u32}, {"from", account}, {"to", account}, {"amount", rt.u128}}}});
    const auto assets_call =
        m.variant({"pallet_assets", "pallet", "Call"},
                  {{"transfer",
                    8,
                    {{"id", m.compact(rt.u32)}, {"target", account}, {"amount", compact_u128}}}});
    const auto coinage_event =
        m.variant({"pallet_coinage", "pallet", "Event"}, {{"CoinsSplit", 0, {{"owner", account}}}});
    const auto coinage_call =
        m.variant({"pallet_coinage", "pallet", "Call"},
                  {{"load_recycler_with_external_asset", 0, {{"coin", rt.u8}, {"owner", account}}},
                   {"split", 1, {{"coin", rt.u8}, {"to", account}}},
                   {"unload_recycler_into_coins", 2, {{"period", rt.u32}}}});
    // The event enum's indices 0, 10, 14 and 50 match the pallet indices given to pallet() further
    // down.
    const auto runtime_event = m.variant({"orvaline_runtime", "RuntimeEvent"},
                                         {{"System", 0, {{std::nullopt, system_event}}},
                                          {"Balances", 10, {{std::nullopt, balances_event}}},
                                          {"Assets", 14, {{std::nullopt, assets_event}}},
                                          {"Coinage", 50, {{std::nullopt, coinage_event}}}});
    // build() uses runtime_type for the extrinsic, extra, runtime and outer-enum slots.
    m.runtime_type = runtime_event;
    m.address_type = m.variant({"sp_runtime", "multiaddress", "MultiAddress"},
                               {{"Id", 0, {{std::nullopt, account}}}});
    m.signature_type = m.variant({"sp_runtime", "MultiSignature"},
                                 {{"Ed25519", 0, {{std::nullopt, m.array(64, rt.u8)}}},
                                  {"Sr25519", 1, {{std::nullopt, m.array(64, rt.u8)}}}});
    // The call enum uses the same pallet indices as the event enum.
    m.call_type = m.variant({"orvaline_runtime", "RuntimeCall"},
                            {{"System", 0, {{std::nullopt, system_call}}},
                             {"Balances", 10, {{std::nullopt, balances_call}}},
                             {"Assets", 14, {{std::nullopt, assets_call}}},
                             {"Coinage", 50, {{std::nullopt, coinage_call}}}});

    // Each pallet reference is used only before the next pallet() call, so it stays valid.
    auto& system = m.pallet("System", 0);
    system.calls = system_call;
    system.events = system_event;
    // A plain storage entry, since it has no hashers, holding a byte sequence.
    system.storage.push_back({"Events", {}, 0, m.sequence(rt.u8)});
    auto& balances = m.pallet("Balances", 10);
    balances.calls = balances_call;
    balances.events = balances_event;
    auto& assets = m.pallet("Assets", 14);
    assets.calls = assets_call;
    assets.events = assets_event;
    // The stored coin is value u8 then age u16. For example, 0x030700 decodes as value 3, with age
    // bytes 07 00 read as 7.
    const auto coin = m.composite({"pallet_coinage", "Coin"},
                                  {{"value", rt.u8}, {"age", m.primitive(PrimitiveKind::U16)}});
    auto& coinage = m.pallet("Coinage", 50);
    coinage.calls = coinage_call;
    coinage.events = coinage_event;
    // Both maps are keyed by account with the hasher list {2}.
    coinage.storage = {{"CoinsByOwner", {2}, account, coin},
                       {"RecyclersCoinToRecycler", {2}, account, m.sequence(rt.u8)}};
    // Legacy storage adds two maps with two hashers each, keyed by a (u8, u32) tuple.
    if (legacy_storage) {
        const auto ring = m.tuple({rt.u8, rt.u32});
        const auto state = m.composite(
            {"pallet_coinage", "RecyclerState"},
            {{"size_included", rt.u32}, {"size_pending", rt.u32}, {"revision", rt.u32}});
        coinage.storage.push_back({"Recyclers", {5, 5}, ring, state});
        coinage.storage.push_back({"RecyclersPendingCoins", {5, 5}, ring, m.sequence(account)});
    }
    // The view id is 32 bytes of 0x11, written raw by build().
    std::array<std::uint8_t, 32> id{};
    id.fill(0x11);
    coinage.views.push_back(
        {id, "get_recycler_members", {{"coin", rt.u8}, {"ring", rt.u32}}, m.sequence(account)});
    if (with_extensions) add_coinage_extensions(rt);
    return rt;
}

// Appends eleven signed extensions in a fixed order. When list_version0 is set, version 16's index
// list follows this same order.
void add_coinage_extensions(CoinageRuntime& rt) {
    auto& m = rt.builder;
    const auto h256 = m.array(32, rt.u8);
    // Each call adds a new empty composite under the frame_system extensions path.
    const auto empty = [&](const std::string& name) {
        return m.composite({"frame_system", "extensions", name}, {});
    };
    const auto verify =
        m.variant({"verify_signature", "VerifySignature"},
                  {{"Signed", 0, {{"signature", m.array(64, rt.u8)}}}, {"Disabled", 1, {}}});
    const auto proof = m.variant(
        {"pallet_coinage", "UnloadProof"},
        {{"Sr25519", 1, {{"signature", m.array(64, rt.u8)}, {"account", m.array(32, rt.u8)}}}});
    // AsCoinageKind has variants at indices 0 and 2. Its alias proofs are a sequence of 788-byte
    // arrays.
    const auto as_coinage_kind = m.variant({"pallet_coinage", "AsCoinageKind"},
                                           {{"AsCoin", 0, {}},
                                            {"AsUnloadTokenLitePeople",
                                             2,
                                             {{"proof", proof},
                                              {"period", rt.u32},
                                              {"counter", rt.u32},
                                              {"alias_proofs", m.sequence(m.array(788, rt.u8))}}}});
    const auto as_coinage = m.option(as_coinage_kind);
    const auto restrict =
        m.composite({"pallet_origins", "RestrictOrigins"}, {{std::nullopt, rt.boolean}});
    const auto era = m.variant({"sp_runtime", "generic", "era", "Era"},
                               {{"Immortal", 0, {}}, {"Mortal1", 1, {{std::nullopt, rt.u8}}}});
    const auto mortality =
        m.composite({"frame_system", "extensions", "CheckMortality"}, {{std::nullopt, era}});
    const auto nonce = m.composite({"frame_system", "extensions", "CheckNonce"},
                                   {{std::nullopt, m.compact(rt.u32)}});
    const auto asset_payment =
        m.composite({"pallet_asset_tx_payment", "ChargeAssetTxPayment"},
                    {{"tip", m.compact(rt.u128)}, {"asset_id", m.option(rt.u32)}});
    // The implicit types are u32 for the spec and tx versions, h256 for genesis and mortality, and
    // unit for the rest.
    m.extension("VerifyMultiSignature", verify, rt.unit);
    m.extension("AsCoinage", as_coinage, rt.unit);
    m.extension("RestrictOrigins", restrict, rt.unit);
    m.extension("CheckNonZeroSender", empty("CheckNonZeroSender"), rt.unit);
    m.extension("CheckSpecVersion", empty("CheckSpecVersion"), rt.u32);
    m.extension("CheckTxVersion", empty("CheckTxVersion"), rt.u32);
    m.extension("CheckGenesis", empty("CheckGenesis"), h256);
    m.extension("CheckMortality", mortality, h256);
    m.extension("CheckNonce", nonce, rt.unit);
    m.extension("CheckWeight", empty("CheckWeight"), rt.unit);
    m.extension("ChargeAssetTxPayment", asset_payment, rt.unit);
}

}  // namespace coinage_test
