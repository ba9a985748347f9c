#pragma once
// Key pairs and unload tokens shared by the transaction tests.
#include <array>
#include <cstdint>

#include "velmora_coinage/tx_extensions.hpp"
#include "velmora_scale/scale.hpp"
#include "velmora_sr25519/sr25519.hpp"

namespace coinage_test {

// The key pair whose mini secret is 32 bytes of `seed`.
inline velmora_sr25519::Keypair test_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> mini{};
    mini.fill(seed);
    return velmora_sr25519::Keypair::from_mini_secret(mini);
}

// Compact(count), then `size` bytes of `fill` (not necessarily count whole proofs).
inline velmora_coinage::Bytes alias_proofs(std::uint32_t count, std::size_t size,
                                           std::uint8_t fill = 0xcc) {
    velmora_coinage::Bytes b = velmora_scale::encode_compact(count);
    b.insert(b.end(), size, fill);
    return b;
}

// A token signed 0xaa... by account 0xbb... for `period` and `counter`.
inline velmora_coinage::AsUnloadToken unload_token(velmora_coinage::Bytes proofs,
                                                   std::uint32_t period = 7,
                                                   std::uint32_t counter = 1) {
    velmora_coinage::AsUnloadToken t;
    t.proof.signature.fill(0xaa);
    t.proof.account.fill(0xbb);
    t.period = period;
    t.counter = counter;
    t.alias_proofs = std::move(proofs);
    return t;
}

}  // namespace coinage_test
