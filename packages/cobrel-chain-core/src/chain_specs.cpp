// The six published chain specifications, assembled into read-only data from data/chainspecs
// when the program is built (VELMORA_CHAINSPEC_DIR names the folder, as a string: a path may hold
// a comma, a parenthesis or two spaces, which a macro argument would split, cut or squeeze).
#include "velmora_chain_core/chain.hpp"

// clang-format off
#define VELMORA_EMBED(symbol, file)                                                  \
    ".global " #symbol "_begin\n" #symbol "_begin:\n"                                \
    ".incbin \"" VELMORA_CHAINSPEC_DIR "/" file "\"\n"                               \
    ".global " #symbol "_end\n" #symbol "_end:\n"

// Each file's bytes go into read-only data between a _begin and an _end label. .balign 16 aligns
// only the first file. No terminating NUL is added, so the data is usable only together with its
// length.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    VELMORA_EMBED(velmora_spec_polkadot, "polkadot.json")
    VELMORA_EMBED(velmora_spec_paseo, "paseo.json")
    VELMORA_EMBED(velmora_spec_polkadot_asset_hub, "polkadot_asset_hub.json")
    VELMORA_EMBED(velmora_spec_paseo_asset_hub, "paseo_asset_hub.json")
    VELMORA_EMBED(velmora_spec_polkadot_people, "polkadot_people.json")
    VELMORA_EMBED(velmora_spec_paseo_bulletin, "paseo_bulletin.json")
    ".popsection\n");
// clang-format on

extern "C" {
// Declared inside extern "C" so the unmangled names match the assembler labels. The arrays have no
// bound; only their addresses are used.
extern const char velmora_spec_polkadot_begin[], velmora_spec_polkadot_end[];
extern const char velmora_spec_paseo_begin[], velmora_spec_paseo_end[];
extern const char velmora_spec_polkadot_asset_hub_begin[], velmora_spec_polkadot_asset_hub_end[];
extern const char velmora_spec_paseo_asset_hub_begin[], velmora_spec_paseo_asset_hub_end[];
extern const char velmora_spec_polkadot_people_begin[], velmora_spec_polkadot_people_end[];
extern const char velmora_spec_paseo_bulletin_begin[], velmora_spec_paseo_bulletin_end[];
}

namespace velmora_chain_core {

namespace {

// The length is the byte distance between the two labels. The view points into static data, so it
// stays valid for the life of the program.
std::string_view view(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

// Only four chains get specs. Each is built from its relay spec (polkadot or paseo) followed by
// the chain's own spec. Every other chain, including the relay chains themselves, gets nullopt.
std::optional<ChainSpecs> embedded_chain_specs(ChainId chain) {
    // Both relay views are made up front because two cases share each of them.
    const auto polkadot = view(velmora_spec_polkadot_begin, velmora_spec_polkadot_end);
    const auto paseo = view(velmora_spec_paseo_begin, velmora_spec_paseo_end);
    switch (chain) {
        case ChainId::PolkadotAssetHub:
            return ChainSpecs{polkadot, view(velmora_spec_polkadot_asset_hub_begin,
                                             velmora_spec_polkadot_asset_hub_end)};
        case ChainId::PaseoAssetHub:
            return ChainSpecs{
                paseo, view(velmora_spec_paseo_asset_hub_begin, velmora_spec_paseo_asset_hub_end)};
        case ChainId::PolkadotPeople:
            return ChainSpecs{polkadot, view(velmora_spec_polkadot_people_begin,
                                             velmora_spec_polkadot_people_end)};
        case ChainId::PaseoBulletin:
            return ChainSpecs{
                paseo, view(velmora_spec_paseo_bulletin_begin, velmora_spec_paseo_bulletin_end)};
        default:
            return std::nullopt;
    }
}

}  // namespace velmora_chain_core
