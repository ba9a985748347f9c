/*
 * Wraps libsodium's BLAKE2b as a streaming Blake2b object and a one-shot blake2b(), and builds the
 * statement store's 256-bit hashes and topics on top of them. A Blake2b is used in the order
 * construct, update any number of times, then finish once into a buffer of exactly the length
 * fixed at construction. Wrong output or key sizes stop the program instead of returning an error,
 * so a caller can never read an output that was never written.
 */
#include "velmora_encoding/blake2b.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "velmora_encoding/statement_store.hpp"
#include "velmora_secret/fatal.hpp"

namespace velmora_encoding {

namespace {

// A caller's fault: stop rather than hand back an output that was never written.
[[noreturn]] void refuse_sizes() {
    velmora_secret::fatal("blake2b", "output or key size out of range");
}

}  // namespace

// The build fails if libsodium's state is larger than 384 bytes or needs more than 64-byte
// alignment; the casts of state_ below depend on those limits.
static_assert(sizeof(crypto_generichash_blake2b_state) <= 384);
static_assert(alignof(crypto_generichash_blake2b_state) <= 64);

Blake2b::Blake2b(std::size_t out_len, std::span<const std::uint8_t> key) noexcept
    : out_len_(out_len) {
    // libsodium takes any output of 1..64 bytes and keys of 0..64 bytes (its *_MIN constants are
    // advice, not checks).
    if (out_len == 0 || out_len > 64 || key.size() > 64) refuse_sizes();
    auto* state = reinterpret_cast<crypto_generichash_blake2b_state*>(state_);
    // An empty key is passed as a null pointer with length 0, which makes this the unkeyed hash.
    if (crypto_generichash_blake2b_init(state, key.empty() ? nullptr : key.data(), key.size(),
                                        out_len) != 0) {
        refuse_sizes();
    }
}

Blake2b::~Blake2b() {
    // A keyed hash keeps key-derived bytes in its state, so the state is wiped whatever was
    // hashed.
    sodium_memzero(state_, sizeof state_);
}

void Blake2b::update(std::span<const std::uint8_t> data) noexcept {
    crypto_generichash_blake2b_update(reinterpret_cast<crypto_generichash_blake2b_state*>(state_),
                                      data.data(), data.size());
}

void Blake2b::finish(std::span<std::uint8_t> out) noexcept {
    // The output must be exactly the length chosen at construction. For example, a Blake2b built
    // for 32 bytes and finished into 16 stops here.
    if (out.size() != out_len_) refuse_sizes();
    if (crypto_generichash_blake2b_final(
            reinterpret_cast<crypto_generichash_blake2b_state*>(state_), out.data(), out.size()) !=
        0) {
        refuse_sizes();
    }
}

void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept {
    // The output length comes from out.size(), so a 32-byte Bytes32 gives BLAKE2b-256.
    Blake2b state(out.size(), key);
    state.update(data);
    state.finish(out);
}

namespace statement_store {

Bytes32 blake2b_256(std::span<const std::uint8_t> data) {
    Bytes32 out;
    blake2b(out, {}, data);
    return out;
}

std::expected<Bytes32, std::string> blake2b_256_keyed(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> data) {
    // These key checks run before blake2b() is reached. They turn what would be a fatal stop into
    // an error string, and an empty key is refused because it would silently give the unkeyed
    // hash.
    if (key.empty()) return std::unexpected(std::string("blake2b key must not be empty"));
    if (key.size() > 64) {
        return std::unexpected("blake2b key length must be 1..=64, got " +
                               std::to_string(key.size()));
    }
    Bytes32 out;
    blake2b(out, key, data);
    return out;
}

Topic string_to_topic(std::string_view text) {
    return blake2b_256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Topic derive_topic_from_account(std::string_view label, const Bytes32& account,
                                std::span<const std::uint8_t> suffix) {
    // For example, the label "abc" gives 0x0c ("abc" is 3 bytes, and 3 << 2 = 12), then the three
    // letters, the 32 account bytes and the suffix.
    std::vector<std::uint8_t> input = encode_compact_u32(static_cast<std::uint32_t>(label.size()));
    input.reserve(input.size() + label.size() + account.size() + suffix.size());
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), account.begin(), account.end());
    input.insert(input.end(), suffix.begin(), suffix.end());
    return blake2b_256(input);
}

}  // namespace statement_store
}  // namespace velmora_encoding
