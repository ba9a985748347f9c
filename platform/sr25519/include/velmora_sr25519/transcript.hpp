#pragma once
// Keccak-f[1600], the STROBE-128 operations that Merlin needs, and Merlin transcripts.
//
// Errors: none; every operation is total. Thread: plain values; one thread per transcript.
// Secrets: a STROBE state may hold secrets once a witness is keyed in: it is wiped on
// destruction, and copies (forks) are wiped on theirs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora_sr25519 {

// The Keccak-f[1600] permutation over 25 lanes (lane i = bytes 8i..8i+7, little-endian).
void keccak_f1600(std::array<std::uint64_t, 25>& lanes) noexcept;
// The same over the 200-byte state.
void keccak_f1600(std::span<std::uint8_t, 200> state) noexcept;

// STROBE-128 (v1.0.2) restricted to meta-AD, AD, PRF and KEY without the transmit flag.
class Strobe128 {
  public:
    explicit Strobe128(std::span<const std::uint8_t> protocol_label);
    ~Strobe128();
    Strobe128(const Strobe128&) = default;
    Strobe128& operator=(const Strobe128&) = default;

    void meta_ad(std::span<const std::uint8_t> data, bool more);
    void ad(std::span<const std::uint8_t> data, bool more);
    void prf(std::span<std::uint8_t> out, bool more);
    void key(std::span<const std::uint8_t> data, bool more);

  private:
    void begin_op(std::uint8_t flags, bool more);
    void absorb(std::span<const std::uint8_t> data);
    void overwrite(std::span<const std::uint8_t> data);
    void squeeze(std::span<std::uint8_t> out);
    void run_f();

    std::array<std::uint8_t, 200> state_{};
    std::size_t pos_ = 0;
    std::size_t pos_begin_ = 0;
    std::uint8_t cur_flags_ = 0;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A Merlin transcript. Copies are independent forks of the state (the state may hold secrets
// after a witness is keyed in; it is wiped on destruction).
class Transcript {
  public:
    explicit Transcript(std::string_view label);

    void append_message(std::span<const std::uint8_t> label, std::span<const std::uint8_t> message);
    void append_message(std::string_view label, std::span<const std::uint8_t> message) {
        append_message(bytes_of(label), message);
    }
    void append_u64(std::string_view label, std::uint64_t value);
    void challenge_bytes(std::string_view label, std::span<std::uint8_t> out);

    class RngBuilder;
    // Deterministic generator keyed by the transcript, secret witnesses and 32 random bytes.
    class Rng {
      public:
        void fill_bytes(std::span<std::uint8_t> out);

      private:
        friend class RngBuilder;
        explicit Rng(Strobe128 strobe) : strobe_(std::move(strobe)) {}
        Strobe128 strobe_;
    };
    class RngBuilder {
      public:
        // Returns: *this, with the witness keyed in.
        RngBuilder& rekey_with_witness_bytes(std::string_view label,
                                             std::span<const std::uint8_t> witness);
        // `random` must be 32 bytes from a cryptographic generator. Returns: the generator.
        Rng finalize(std::span<const std::uint8_t, 32> random);
        // Takes the 32 bytes from the operating system. Returns: the generator.
        Rng finalize();

      private:
        friend class Transcript;
        explicit RngBuilder(Strobe128 strobe) : strobe_(std::move(strobe)) {}
        Strobe128 strobe_;
    };
    RngBuilder build_rng() const { return RngBuilder(strobe_); }

  private:
    Strobe128 strobe_;
};

}  // namespace velmora_sr25519
