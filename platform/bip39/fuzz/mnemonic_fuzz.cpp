// Mnemonic phrases as a user types them: NFKD, words, checksum. A phrase that parses reads back
// from its canonical form to the same entropy.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "velmora_bip39/bip39.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed =
        velmora_bip39::Mnemonic::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const auto again = velmora_bip39::Mnemonic::parse(parsed->phrase());
    if (!again || !std::ranges::equal(again->entropy(), parsed->entropy())) __builtin_trap();
    return 0;
}
