#include "velmora_chain/statement_store/notification.hpp"

namespace velmora_chain::statement_store {
namespace {

// Digit values by character; 0xff for anything else.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(0xff);
    for (int c = 0; c < 10; ++c)
        t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}();

}  // namespace

std::optional<std::vector<std::optional<std::string_view>>> statement_entries(
    const velmora_jsonrpc::Reader& reader) {
    for (auto pointer : kStatementPointers) {
        if (auto list = reader.strings_at(pointer)) return list;
    }
    return std::nullopt;
}

bool decode_hex_into(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() % 2 != 0) return false;
    out.resize(text.size() / 2);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* dst = out.data();
    // Any invalid digit sets the high bit of `bad`; checked once at the end.
    std::uint8_t bad = 0;
    for (std::size_t i = 0, n = out.size(); i < n; ++i) {
        const std::uint8_t hi = kHexValues[in[2 * i]];
        const std::uint8_t lo = kHexValues[in[2 * i + 1]];
        bad |= hi | lo;
        dst[i] = static_cast<std::uint8_t>(hi << 4 | (lo & 0x0f));
    }
    if (bad & 0xf0) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace velmora_chain::statement_store
