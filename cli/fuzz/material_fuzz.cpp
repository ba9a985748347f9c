// libFuzzer target: reading an attestation material file (JSON, then hex members of fixed and
// free length) and printing its payload document.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "quillon/material.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto material = quillon::AttestationMaterial::from_text(text);
    if (material) (void)material->payload_json().dump();
    return 0;
}
