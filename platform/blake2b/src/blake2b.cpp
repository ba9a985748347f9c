#include "velmora_blake2b/blake2b.hpp"

#include <sodium.h>

#include "velmora_secret/fatal.hpp"

namespace velmora_blake2b {

namespace {

// A caller's fault: stop rather than hand back an output that was never written.
[[noreturn]] void refuse_sizes() {
    velmora_secret::fatal("blake2b", "output or key size out of range");
}

}  // namespace

static_assert(sizeof(crypto_generichash_blake2b_state) <= 384);
static_assert(alignof(crypto_generichash_blake2b_state) <= 64);

Blake2b::Blake2b(std::size_t out_len, std::span<const std::uint8_t> key) noexcept
    : out_len_(out_len) {
    // libsodium takes any output of 1..64 bytes and keys of 0..64 bytes (its *_MIN constants are
    // advice, not checks).
    if (out_len == 0 || out_len > 64 || key.size() > 64) refuse_sizes();
    auto* state = reinterpret_cast<crypto_generichash_blake2b_state*>(state_);
    if (crypto_generichash_blake2b_init(state, key.empty() ? nullptr : key.data(), key.size(),
                                        out_len) != 0) {
        refuse_sizes();
    }
}

Blake2b::~Blake2b() {
    sodium_memzero(state_, sizeof state_);
}

void Blake2b::update(std::span<const std::uint8_t> data) noexcept {
    crypto_generichash_blake2b_update(reinterpret_cast<crypto_generichash_blake2b_state*>(state_),
                                      data.data(), data.size());
}

void Blake2b::finish(std::span<std::uint8_t> out) noexcept {
    if (out.size() != out_len_) refuse_sizes();
    if (crypto_generichash_blake2b_final(
            reinterpret_cast<crypto_generichash_blake2b_state*>(state_), out.data(), out.size()) !=
        0) {
        refuse_sizes();
    }
}

void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept {
    Blake2b state(out.size(), key);
    state.update(data);
    state.finish(out);
}

}  // namespace velmora_blake2b
