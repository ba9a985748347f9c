// The dated, signed identity-record copies and the junk text of the identity-selection scenario.
#include "quillon/chat_v3_identity.hpp"

#include <limits>
#include <string>

namespace quillon {
namespace {

namespace identity = velmora_crypto::v3::identity;

// Seconds in one day.
constexpr std::uint64_t kDay = 86'400;

// Subtraction that stops at 0, so minus(500, 86'400) is 0.
std::uint64_t minus(std::uint64_t at, std::uint64_t seconds) {
    return at > seconds ? at - seconds : 0;
}

// Addition that stops at the largest uint64 value instead of wrapping.
std::uint64_t plus(std::uint64_t at, std::uint64_t seconds) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return seconds > kMax - at ? kMax : at + seconds;
}

}  // namespace

// Gives three windows: one already expired, one valid, and one newer with a later expiry. With now
// = 200'000 they are {27'200, 113'600}, {199'000, 286'400} and {200'000, 372'800}.
std::array<IdentityCopyTimes, 3> identity_selection_times(std::uint64_t now) {
    return {{
        {minus(now, 2 * kDay), minus(now, kDay)},
        {minus(now, 1'000), plus(now, kDay)},
        {now, plus(now, 2 * kDay)},
    }};
}

// Each copy gets window i on every device and its signed prekey. The copy is then re-signed with
// the identity seed, so the signature covers the changed times.
std::array<identity::ChatIdentityRecord, 3> identity_selection_copies(
    const identity::ChatIdentityRecord& record, std::span<const std::uint8_t, 32> identity_seed,
    std::uint64_t now) {
    const auto times = identity_selection_times(now);
    std::array<identity::ChatIdentityRecord, 3> copies;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        identity::ChatIdentityRecord copy = record;
        for (auto& device : copy.devices) {
            device.created_at = device.signed_prekey.created_at = times[i].created_at;
            device.expires_at = device.signed_prekey.expires_at = times[i].expires_at;
        }
        copies[i] = identity::sign_identity_record(copy, identity_seed);
    }
    return copies;
}

// Returns the ASCII bytes of the prefixed label, with no terminator.
std::vector<std::uint8_t> identity_selection_junk(std::string_view label) {
    const std::string text = "chat-v3-identity-spam-" + std::string(label);
    return {text.begin(), text.end()};
}

}  // namespace quillon
