#pragma once
// The fixed values of the broadcast scenario: 32 bytes spread from a text by a 64-bit
// FNV-1a-style hash, so that one label always gives the same channel id and sender keys.
// Thread: pure functions. Secrets: none: the sender keys are public test values.
#include <array>
#include <cstdint>
#include <string_view>

namespace quillon {

// Not a cryptographic hash: the values are public test fixtures, not secrets.
// Returns: the 32 bytes for `text`.
std::array<std::uint8_t, 32> broadcast_fixture_bytes(std::string_view text);

// The scenario's three values for one run label, each the fixture bytes of a fixed prefix
// followed directly by the label.
struct BroadcastFixture {
    std::array<std::uint8_t, 32> channel_id{};
    std::array<std::uint8_t, 32> first_sender_key{};    // initial chain key of generation 0
    std::array<std::uint8_t, 32> rotated_sender_key{};  // initial chain key of generation 1
};
// Returns: the fixture of `label`.
BroadcastFixture broadcast_fixture_for_label(std::string_view label);

}  // namespace quillon
