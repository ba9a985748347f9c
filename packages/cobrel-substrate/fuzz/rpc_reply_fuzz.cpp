// A node's JSON-RPC reply text, as the Substrate client reads every answer.
#include <cstdint>
#include <string_view>

#include "velmora_substrate/rpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)velmora_substrate::parse_json_rpc_response(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
