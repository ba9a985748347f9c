// libFuzzer target: the subscription thread's handling of one notification text (JSON, hex,
// statement decode, proof check, de-duplication) in both dialects, and the statement hex reading
// the command layer shares with it. Built with src/statement_store on the include path.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "subscription.hpp"
#include "velmora_text/hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace client = velmora_chain::statement_store::client;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static client::NotificationState state;  // kept across inputs, as the thread keeps it
    (void)client::handle_notification(text, false, state);
    (void)client::handle_notification(text, true, state);
    std::vector<std::uint8_t> bytes;
    (void)velmora_text::hex_decode_into(text, bytes);
    return 0;
}
