#pragma once
// What chat-e2e-v3-identity-selection publishes on one account's identity topic besides the
// junk text: three signed copies of the peer's record, dated so that exactly one is expired and
// the last is the freshest.
//
// Thread: pure functions. Secrets: the identity seed is borrowed for signing; the scenario's
// seed is a public test value.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmora_crypto/v3/identity.hpp"

namespace quillon {

// Creation and expiry times (Unix seconds) of one dated copy.
struct IdentityCopyTimes {
    std::uint64_t created_at = 0;
    std::uint64_t expires_at = 0;
};

// Returns: the times of the three copies at `now`, in publication order: expired (now - 172,800 to
// now - 86,400), valid (now - 1,000 to now + 86,400), freshest (now to now + 172,800). Times
// saturate at 0 and at the largest value instead of wrapping.
std::array<IdentityCopyTimes, 3> identity_selection_times(std::uint64_t now);

// The three copies of `record`, in publication order, each with every device and every signed
// prekey dated by its row of identity_selection_times(now) and then self-signed with
// `identity_seed`. Everything else is `record` as given. Returns: the copies.
std::array<velmora_crypto::v3::identity::ChatIdentityRecord, 3> identity_selection_copies(
    const velmora_crypto::v3::identity::ChatIdentityRecord& record,
    std::span<const std::uint8_t, 32> identity_seed, std::uint64_t now);

// Returns: the candidate that is no record at all: the bytes of "chat-v3-identity-spam-{label}".
std::vector<std::uint8_t> identity_selection_junk(std::string_view label);

}  // namespace quillon
