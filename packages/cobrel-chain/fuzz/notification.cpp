// A statement-store node's subscription notification (JSON text carrying hex statements), as the
// subscription thread hands it on: parse, decode in the input's dialect, proof check, dedup.
#include <cstdint>
#include <string_view>

#include "velmora_chain/statement_store/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace client = velmora_chain::statement_store::client;
    if (size == 0) return 0;
    client::SeenStatements seen;
    (void)client::handle_notification(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), (data[0] & 1) != 0,
        seen);
    return 0;
}
