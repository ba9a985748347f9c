#pragma once
// Helpers of the People-chain key builders. The namespace is named after the name service
// (usernames) whose storage keys use it; callers and tests spell it so, and it holds nothing else.
// Thread: pure functions. Secrets: none.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora_encoding::dotns {

// Appends the SCALE compact form of a length (1, 2 or 4 bytes; no 5-byte mode).
// Errors: lengths above 1073741823 fail with "compact encoding: value {} is too large (max
// 1_073_741_823)" and append nothing.
std::expected<void, std::string> scale_compact_len(std::vector<std::uint8_t>& out,
                                                   std::uint64_t length);

}  // namespace velmora_encoding::dotns
