#pragma once
// BLAKE2b of any output length 1..64 with an optional key of up to 64 bytes (RFC 7693), over
// libsodium's implementation: the one BLAKE2b of the kit (hashers, addresses, derivations).
// Sizes outside those ranges are a caller's fault: the process stops (velmora_secret::fatal)
// rather than hand back an output that was never written.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora_blake2b {

// Writes out.size() bytes (1..64) of BLAKE2b over data, keyed when key is not empty (up to 64
// bytes). Returns: nothing; `out` holds the digest. Errors: none (other sizes stop the process).
// Thread: any. Secrets: the key and data are read only; no copy outlives the call.
void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept;

// The same, fed in pieces. Output length 1..64 and key length 0..64 as above.
// Thread: one state per thread. Secrets: the state (which holds the key) is wiped on destruction.
class Blake2b {
  public:
    explicit Blake2b(std::size_t out_len, std::span<const std::uint8_t> key = {}) noexcept;
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void update(std::span<const std::uint8_t> data) noexcept;
    // Writes the digest (out.size() must be the output length given); the state is spent.
    void finish(std::span<std::uint8_t> out) noexcept;

  private:
    alignas(64) unsigned char state_[384];  // libsodium's BLAKE2b state (checked in the source)
    std::size_t out_len_;
};

}  // namespace velmora_blake2b
