#pragma once
// SHA-256 of a data file as lowercase hex, for checking the reference string and the derived
// bases against their known digests. Empty on a digest failure, which no known digest equals.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace velmora_ring_proof {

inline std::string sha256_hex(std::span<const std::uint8_t> data) {
    unsigned char md[32];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
    std::string out;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", md[i]);
        out += buf;
    }
    return out;
}

}  // namespace velmora_ring_proof
