/*
 * Turns WebSocket messages and close frames into short debug texts for error messages: text
 * payloads and close reasons go through velmora_text::quote, and binary payloads show only their
 * byte count.
 */
#include "velmora_net/net.hpp"
#include "velmora_text/quote.hpp"

namespace velmora_net {

std::string debug_text(const WsMessage& message) {
    if (message.kind == WsMessage::Kind::Text)
        return "Text(" + velmora_text::quote(message.data) + ")";
    return "Binary(" + std::to_string(message.data.size()) + " bytes)";
}

std::string debug_text(const std::optional<CloseInfo>& close) {
    if (!close) return "None";
    return "Some(CloseFrame { code: " + (close->code ? std::to_string(*close->code) : "none") +
           ", reason: " + velmora_text::quote(close->reason) + " })";
}

}  // namespace velmora_net
