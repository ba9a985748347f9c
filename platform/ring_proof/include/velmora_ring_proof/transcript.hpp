#pragma once
// The Fiat-Shamir transcript of ring proofs: every label and message is appended, with its
// length as a big-endian u32 after it, to one SHAKE128 stream; a challenge reads 48 bytes from a
// copy of the stream so far and reduces them modulo the scalar field's order.
//
// Errors: an OpenSSL failure throws (std::bad_alloc, std::runtime_error "SHAKE128 is not
// available", "SHAKE128 update failed", "SHAKE128 squeeze failed").
// Thread: one transcript per proof, one thread at a time. Secrets: none; everything absorbed is
// public (commitments, evaluations, the ring).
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
    // Absorbs the label and "challenge", squeezes 48 bytes from a copy, then absorbs the
    // challenge word's length so later challenges differ. Returns: the challenge.
    Fq challenge(std::string_view label);

  private:
    void absorb(std::span<const std::uint8_t> bytes);
    void label(std::string_view l);
    void append(std::span<const std::uint8_t> bytes);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora_ring_proof
