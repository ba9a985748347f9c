#pragma once
// Named signature cases with the verdict each must get: valid signatures, every flipped bit,
// non-canonical s, non-canonical, small-order and identity encodings of R and of the key.
#include <string>
#include <vector>

#include "velmora_sr25519/sr25519.hpp"

namespace velmora_sr25519_test {

struct VerdictCase {
    std::string name;
    velmora_sr25519::PublicKey public_key;
    std::vector<std::uint8_t> message;
    velmora_sr25519::Signature signature;
    bool valid;
};

// All rows use the "substrate" context. Signing draws fresh nonces, so the bytes differ from run
// to run; the verdicts do not.
std::vector<VerdictCase> verdict_table();

}  // namespace velmora_sr25519_test
