/*
 * Derives fixed 32-byte fixture values from text. A label yields three values (a channel, a first
 * sender key and a rotated sender key), each hashed from its own prefix joined to the label, so
 * the three differ and a given label always gives the same three. The hash folds every byte into
 * one 64-bit state, then four steps of a multiply-add sequence each emit eight bytes, low byte
 * first.
 */
#include "quillon/broadcast_fixture.hpp"

#include <bit>
#include <string>

namespace quillon {
namespace {

constexpr std::string_view kChannelPrefix = "chat-v3-broadcast-channel";
constexpr std::string_view kFirstKeyPrefix = "chat-v3-broadcast-sender-key";
constexpr std::string_view kRotatedKeyPrefix = "chat-v3-broadcast-rotated-sender-key";
static_assert(kFirstKeyPrefix.size() == 28 && kRotatedKeyPrefix.size() == 36);

// The prefix comes first with no separator, so prefix "ab" with label "c" hashes the same text as
// prefix "a" with label "bc".
std::array<std::uint8_t, 32> of(std::string_view prefix, std::string_view label) {
    std::string text(prefix);
    text += label;
    return broadcast_fixture_bytes(text);
}

}  // namespace

std::array<std::uint8_t, 32> broadcast_fixture_bytes(std::string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15;
    constexpr std::uint64_t kIncrement = 0xbf58476d1ce4e5b9;
    std::uint64_t h = 0xcbf29ce484222325;
    // Each char is widened as an unsigned byte, so bytes above 0x7f fold in the same way whether
    // char is signed or not.
    for (const char c : text) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3;
        h ^= std::rotl(h, 17);
    }
    std::array<std::uint8_t, 32> out{};
    std::uint64_t word = h;
    for (std::size_t i = 0; i < 4; ++i) {
        // The state is stepped before the first write, so out[0..7] is one step past the hash, not
        // the hash itself; out[8..15] is two steps past, and so on.
        word = word * kMultiplier + kIncrement;
        for (std::size_t b = 0; b < 8; ++b)
            out[i * 8 + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return out;
}

BroadcastFixture broadcast_fixture_for_label(std::string_view label) {
    return {of(kChannelPrefix, label), of(kFirstKeyPrefix, label), of(kRotatedKeyPrefix, label)};
}

}  // namespace quillon
