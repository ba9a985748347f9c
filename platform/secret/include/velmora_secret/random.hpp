#pragma once
// Random bytes for keys, nonces and blindings, and the one start-up of libsodium.
//
// Failure policy: a process that cannot reach the system's random source (or start libsodium)
// cannot make keys safely, so it stops (message on standard error, then abort) instead of going
// on with predictable bytes. No caller ever sees a failure.
//
// Thread: as stated per function. Secrets: the bytes drawn are the caller's; nothing is kept.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora_secret {

// Starts libsodium once for the process. Thread: safe to call from any thread, any number of
// times. Call it before using a libsodium primitive directly.
void ensure_sodium();

// A source of random bytes. Code that should be testable with fixed bytes takes a RandomSource&;
// everything else calls random_bytes() below.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills `out` completely. Thread: implementations used across threads must be thread-safe.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// Returns: the operating system's CSPRNG (through libsodium). Thread-safe; lives for the whole
// process.
RandomSource& system_random();

// Fills `out` from the system's CSPRNG. Thread-safe.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace velmora_secret
