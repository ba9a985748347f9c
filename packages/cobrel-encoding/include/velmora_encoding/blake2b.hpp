#pragma once
// BLAKE2b of any output length 1..64 with an optional key of up to 64 bytes (RFC 7693).
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora_encoding {

// Writes out.size() bytes (1..64) of BLAKE2b over data, keyed when key is not empty
// (up to 64 bytes). The caller keeps to those ranges; the keyed 256-bit form with its
// checks is statement_store::blake2b_256_keyed.
void blake2b(std::span<std::uint8_t> out, std::span<const std::uint8_t> key,
             std::span<const std::uint8_t> data) noexcept;

// The same, fed in pieces. Output length 1..64 and key length 0..64 as above (the process stops
// on other sizes: a caller's fault).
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

}  // namespace velmora_encoding
