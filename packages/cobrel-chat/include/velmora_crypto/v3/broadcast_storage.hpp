#pragma once
// Stored form of a broadcast sender-key state (dCBOR map, version 1) and its commitment.
//
// Thread: pure functions.
// Secrets: the stored bytes hold the chain key and skipped message keys in the clear, in a plain
// vector: the embedding application keeps them safe and wipes them.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmora_crypto/error.hpp"
#include "velmora_crypto/v3/broadcast.hpp"

namespace velmora_crypto::v3::storage {

// Returns: the map, keys 0-8 in order; key 8 always present (an empty array when nothing is
// skipped).
std::vector<std::uint8_t> encode_broadcast_sender_key_state(
    const broadcast::BroadcastSenderKeyState& state);
// Returns: the state. Errors: InvalidEncoding with the reader's message, "unsupported chat v3
// broadcast sender-key
// state version {}", "{} must be 32 bytes, got {}". A repeated sequence number keeps the later
// key; the count is not limited here (the receiving step trims it on its next insertion).
std::expected<broadcast::BroadcastSenderKeyState, ChatError> decode_broadcast_sender_key_state(
    std::span<const std::uint8_t> bytes);
// Returns: SHA-256 of the stored bytes.
std::array<std::uint8_t, 32> broadcast_sender_key_state_commitment(
    std::span<const std::uint8_t> stored);

}  // namespace velmora_crypto::v3::storage
