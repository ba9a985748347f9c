// An exhausted heap inside OpenSSL surfaces as std::bad_alloc, never as a verdict: a valid
// signature must not read as invalid because memory ran out. This binary routes OpenSSL's
// allocations through a switch that refuses them after a budget.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "velmora_ed25519/ed25519.hpp"

namespace velmora_ed25519 {
namespace {

constexpr long kUnlimited = std::numeric_limits<long>::max();
std::atomic<long> budget{kUnlimited};  // allocations OpenSSL may still make
std::atomic<long> made{0};

bool take() {
    made.fetch_add(1);
    return budget.fetch_sub(1) > 0;
}
void* fake_malloc(std::size_t n, const char*, int) {
    return take() ? std::malloc(n) : nullptr;
}
void* fake_realloc(void* p, std::size_t n, const char*, int) {
    return take() ? std::realloc(p, n) : nullptr;
}
void fake_free(void* p, const char*, int) {
    std::free(p);
}
// Before main: OpenSSL takes new allocation functions only before its first allocation.
const bool installed = CRYPTO_set_mem_functions(fake_malloc, fake_realloc, fake_free) == 1;

struct Budget {
    explicit Budget(long n) {
        made = 0;
        budget = n;
    }
    ~Budget() { budget = kUnlimited; }
};

// The identity as key and R with S = 0 satisfies the ordinary equation for every message, while
// libsodium refuses the small-order key: the verdict comes from the OpenSSL path.
std::array<std::uint8_t, 32> identity_key() {
    std::array<std::uint8_t, 32> key{};
    key[0] = 1;
    return key;
}
std::array<std::uint8_t, 64> identity_signature() {
    std::array<std::uint8_t, 64> sig{};
    sig[0] = 1;
    return sig;
}

TEST(Ed25519Allocation, ExhaustedHeapIsNeverAVerdict) {
    ASSERT_TRUE(installed) << "OpenSSL allocated before the switch was installed";
    const auto key = identity_key();
    const auto sig = identity_signature();
    const std::array<std::uint8_t, 3> msg{'a', 'b', 'c'};
    ASSERT_TRUE(verify(key, msg, sig).has_value());  // also builds the shared constants

    // How many allocations decompressing the key takes, so the budget can run out exactly at
    // the verifier's key object.
    long for_decompress = 0;
    {
        Budget unlimited(kUnlimited);
        ASSERT_TRUE(decompress(key).has_value());
        for_decompress = made;
    }
    for (long n : {0L, for_decompress}) {
        Budget limited(n);
        EXPECT_THROW((void)verify(key, msg, sig), std::bad_alloc) << "budget " << n;
    }
    {
        Budget limited(0);
        EXPECT_THROW((void)decompress(key), std::bad_alloc);
    }
    // With the heap back, the same call verifies again.
    EXPECT_TRUE(verify(key, msg, sig).has_value());
}

}  // namespace
}  // namespace velmora_ed25519
