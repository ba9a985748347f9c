// libFuzzer target: the raw-metadata scanners over arbitrary node bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora_chain/registration.hpp"

// Feeds the same bytes to all three scans and discards their results, so only a crash or sanitizer
// report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace reg = velmora_chain::registration;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)reg::scan_pallet_index_in_metadata(bytes, "PeopleLite");
    (void)reg::scan_call_index_in_metadata(bytes, "PeopleLite", "attest");
    (void)reg::parse_pallet_indices(bytes);
    // libFuzzer expects 0 here; other values are reserved.
    return 0;
}
