// The System.Events walk over hostile event bytes with a real runtime's metadata (the v14
// Polkadot metadata of the reference packages, or the file VELMORA_FUZZ_METADATA names: hex in
// quotes, as those packages ship it). Input: one byte of extrinsic index, then the events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>

#include "velmora_scale/scale.hpp"
#include "velmora_substrate/event_walk.hpp"
#include "velmora_substrate/runtime_metadata.hpp"
#include "velmora_text/hex.hpp"

namespace {

std::optional<velmora_substrate::RuntimeMetadata> g_metadata;
std::uint8_t g_system_index = 0;

std::vector<std::uint8_t> load_metadata(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const auto start = s.find("'0x");
    const auto end = start == std::string::npos ? start : s.find('\'', start + 1);
    if (end == std::string::npos) return {};
    auto bytes = velmora_text::hex_decode(std::string_view(s).substr(start + 1, end - start - 1))
                     .value_or(std::vector<std::uint8_t>{});
    if (bytes.size() > 4 && bytes[0] == 'm' && bytes[1] == 'e' && bytes[2] == 't' &&
        bytes[3] == 'a')
        return bytes;
    // Option<OpaqueMetadata>, as the runtime call answers.
    velmora_scale::Reader r(bytes);
    if (!r.option_tag().value_or(false)) return {};
    const auto inner = r.byte_string();
    return inner ? std::vector<std::uint8_t>(inner->begin(), inner->end())
                 : std::vector<std::uint8_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* given = std::getenv("VELMORA_FUZZ_METADATA");
    const std::string path =
        given != nullptr ? given
                         : VELMORA_SOURCE_ROOT
            "/tests/reference/node_modules/@polkadot/types-support/metadata/v14/polkadot-hex.js";
    auto decoded = velmora_substrate::decode_runtime_metadata(load_metadata(path));
    if (!decoded) {
        std::fprintf(stderr, "event_walk: no metadata from %s: %s\n", path.c_str(),
                     decoded.error().c_str());
        std::exit(1);
    }
    for (const auto& pallet : decoded->pallets) {
        if (pallet.name == "System") g_system_index = pallet.index;
    }
    g_metadata = std::move(*decoded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    (void)velmora_substrate::check_extrinsic_dispatch(
        std::span<const std::uint8_t>(data + 1, size - 1), data[0], g_system_index,
        g_metadata->registry);
    return 0;
}
