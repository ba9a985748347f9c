#pragma once
// The Fiat-Shamir transcript of ring proofs: every label and message is appended, with its
// length as a big-endian u32 after it, to one SHAKE128 stream; a challenge reads 48 bytes from a
// copy of the stream so far and reduces them modulo the scalar field's order.
#include <memory>
#include <span>
#include <string_view>

#include "velmora_ring_proof/fft.hpp"

namespace velmora_ring_proof {

class Transcript {
  public:
    explicit Transcript(std::string_view label);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // A labelled message: label(l), then append(bytes).
    void add(std::string_view label, std::span<const std::uint8_t> bytes);
    Fq challenge(std::string_view label);

  private:
    void absorb(std::span<const std::uint8_t> bytes);
    void label(std::string_view l);
    void append(std::span<const std::uint8_t> bytes);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora_ring_proof
