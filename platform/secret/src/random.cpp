#include "velmora_secret/random.hpp"

#include <sodium.h>

#include "velmora_secret/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora_secret {
namespace {

class SystemRandom final : public RandomSource {
  public:
    void fill(std::span<std::uint8_t> out) override {
        ensure_sodium();
        if (!out.empty()) randombytes_buf(out.data(), out.size());
    }
};

}  // namespace

void ensure_sodium() {
    // sodium_init is itself idempotent and thread-safe; the static only saves the repeat calls.
    static const bool started = sodium_init() >= 0;
    if (!started)
        fatal("velmora", "the system random source is unavailable (libsodium failed to start)");
}

RandomSource& system_random() {
    // Never destroyed: detached threads may draw bytes while static destructors run at exit.
    static SystemRandom& source = *new SystemRandom();
    return source;
}

void random_bytes(std::span<std::uint8_t> out) {
    system_random().fill(out);
}

}  // namespace velmora_secret
