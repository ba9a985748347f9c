// A statement-store node's subscription notification (JSON text carrying hex statements), as the
// subscription thread hands it on: read, decode in the input's dialect, proof check, dedup. The
// first input byte picks the dialect; one state serves every input, as one thread's does.
#include <cstdint>
#include <string_view>

#include "subscription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace client = velmora_chain::statement_store::client;
    static client::NotificationState state;
    if (size == 0) return 0;
    (void)client::handle_notification(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), (data[0] & 1) != 0,
        state);
    return 0;
}
