#pragma once
// Stored forms of third-generation state: the exported direct-message session (dCBOR map,
// version 1) and its commitment (SHA-256 of the bytes exactly as encoded).
//
// Thread: pure functions.
// Secrets: the stored bytes hold the root and chain keys in the clear, in a plain vector: the
// embedding application keeps them safe and wipes them; a decoded state wipes its keys on
// release.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/session.hpp"

namespace velmora_crypto::v3::storage {

using Bytes = std::vector<std::uint8_t>;

// Returns: the map, every key in ascending order; encode(decode(b)) == b for bytes this
// function wrote.
Bytes encode_dm_session_state(const session::DmSessionState& session);
// Returns: the session. Errors: InvalidEncoding with the reader's message, "unsupported chat v3
// session state
// version {}", "unsupported dm session role {}", "unsupported v3 ratchet algorithm {}",
// "{} must be 32 bytes, got {}".
std::expected<session::DmSessionState, ChatError> decode_dm_session_state(
    std::span<const std::uint8_t> bytes);

// Returns: SHA-256 of stored bytes.
std::array<std::uint8_t, 32> state_commitment(std::span<const std::uint8_t> stored);

}  // namespace velmora_crypto::v3::storage
