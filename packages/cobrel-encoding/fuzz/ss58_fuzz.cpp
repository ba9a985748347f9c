// SS58 address text: an address that decodes, encoded again, decodes to the same account and
// prefix.
#include <cstdint>
#include <string_view>

#include "velmora_encoding/ss58.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora_encoding::ss58;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = decode_ss58_address(text);
    if (!decoded) return 0;
    const auto prefix = Ss58Prefix::from(decoded->prefix);
    if (!prefix) __builtin_trap();
    const auto again = decode_ss58_address(encode_ss58_address(decoded->account, *prefix));
    if (!again || *again != *decoded) __builtin_trap();
    return 0;
}
