// The statement store's 256-bit hashes and topics, over the kit's BLAKE2b.
#include "velmora_blake2b/blake2b.hpp"
#include "velmora_encoding/statement_store.hpp"

namespace velmora_encoding {

namespace statement_store {

// Unkeyed BLAKE2b: the empty key span selects unkeyed mode, and the digest length comes from the
// 32-byte size of out.
Bytes32 blake2b_256(std::span<const std::uint8_t> data) {
    Bytes32 out;
    velmora_blake2b::blake2b(out, {}, data);
    return out;
}

// Keys outside 1..=64 bytes are refused before hashing, so an empty key can never quietly give the
// unkeyed hash; 64 bytes is BLAKE2b's key limit.
std::expected<Bytes32, std::string> blake2b_256_keyed(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> data) {
    if (key.empty()) return std::unexpected(std::string("blake2b key must not be empty"));
    if (key.size() > 64) {
        return std::unexpected("blake2b key length must be 1..=64, got " +
                               std::to_string(key.size()));
    }
    Bytes32 out;
    velmora_blake2b::blake2b(out, key, data);
    return out;
}

Topic string_to_topic(std::string_view text) {
    // The text's bytes are hashed as they are, with no length prefix, unlike
    // derive_topic_from_account.
    return blake2b_256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Topic derive_topic_from_account(std::string_view label, const Bytes32& account,
                                std::span<const std::uint8_t> suffix) {
    // The compact length prefix keeps the label apart from the account: label "ab" gives 0x08 'a'
    // 'b', then the 32 account bytes, then the suffix with no prefix of its own.
    std::vector<std::uint8_t> input = encode_compact_u32(static_cast<std::uint32_t>(label.size()));
    // One reserve covers all three inserts, so they don't reallocate.
    input.reserve(input.size() + label.size() + account.size() + suffix.size());
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), account.begin(), account.end());
    input.insert(input.end(), suffix.begin(), suffix.end());
    return blake2b_256(input);
}

}  // namespace statement_store
}  // namespace velmora_encoding
