#pragma once
// VRFs over Bandersnatch with SHA-512 and Elligator2 hash-to-curve: the IETF-style VRF (a
// Schnorr-like proof of O = sk*I) and the Pedersen VRF (the same statement with the public key
// hidden behind a blinding factor). Secrets live in SecretKey and in locals wiped on return.
//
// Errors: none are reported: verification answers false, and from_scalar_bytes nullopt.
// Thread: pure functions; SecretKey is an immutable value once made.
// Secrets: SecretKey (move-only) wipes its scalar on move and destruction; nonce and
// pedersen_blinding return secret scalars as plain Fr values the caller wipes; PedersenOutput
// wipes its blinding factor on destruction. Verification touches only public data.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velmora_bandersnatch/curve.hpp"
#include "velmora_bandersnatch/field.hpp"

namespace velmora_bandersnatch {

inline constexpr std::string_view kSuiteString = "Bandersnatch_SHA-512_ELL2";

using Hash64 = std::array<std::uint8_t, 64>;

// expand_message_xmd with SHA-512 and a 48-byte zero prefix (the length the deployed stack uses
// for this field, rather than the hash block size). Fills `out`, which must hold 1..255*64 bytes,
// with `dst` at most 255 bytes; other sizes stop the process (velmora_secret::fatal).
void expand_message_xmd(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> dst,
                        std::span<std::uint8_t> out);
// Returns: the Elligator2 hash-to-curve of `data`, in the prime subgroup (variable time: `data`
// is public).
Point hash_to_curve(std::span<const std::uint8_t> data);
// Returns: the 64-byte VRF output hash of an output point.
Hash64 output_hash(const Point& output);

// Encodes several points with one shared inversion into `out`, which must hold at least as many
// entries (not checked).
void encode_batch(std::span<const Point> points, std::span<Encoded> out);

// A secret scalar, wiped when it dies.
class SecretKey {
  public:
    // Returns: sk = SHA-512(seed) as a little-endian integer mod r; a zero result becomes one.
    static SecretKey from_seed(std::span<const std::uint8_t> seed);
    // Returns: the key of a canonical 32-byte little-endian scalar, or nullopt (not below r).
    static std::optional<SecretKey> from_scalar_bytes(std::span<const std::uint8_t, 32> bytes);

    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    Point public_key() const { return mul_generator(scalar_); }
    Point output(const Point& input) const { return mul(input, scalar_); }
    const Fr& scalar() const { return scalar_; }

  private:
    explicit SecretKey(const Fr& s) : scalar_(s) {}
    Fr scalar_;
};

// Returns: the deterministic nonce from a secret scalar and the input point (secret).
Fr nonce(const Fr& secret, const Encoded& input);
// Returns: the challenge over the encoded points and the additional data (first 32 hash bytes,
// big-endian).
Fr challenge(std::span<const Encoded> points, std::span<const std::uint8_t> ad);
// Returns: the deterministic Pedersen blinding factor (secret).
Fr pedersen_blinding(const Fr& secret, const Encoded& input, std::span<const std::uint8_t> ad);

struct IetfProof {
    Fr c;
    Fr s;
};
struct IetfOutput {
    Point output;
    IetfProof proof;
    Encoded output_encoded;  // encode(output), already computed for the challenge
};
// Proves output = sk * input (the output is computed here). `input` must be in the prime
// subgroup. Returns: the output, its encoding and the proof.
IetfOutput ietf_prove(const SecretKey& sk, const Point& input, std::span<const std::uint8_t> ad);
// Returns: whether the proof holds. The points must come from decode (in the prime subgroup):
// this function does not check them.
bool ietf_verify(const Point& public_key, const Point& input, const Point& output,
                 std::span<const std::uint8_t> ad, const IetfProof& proof);

struct PedersenProof {
    Point pk_com;
    Point r;
    Point ok;
    Fr s;
    Fr sb;
};
struct PedersenOutput {
    Point output;
    PedersenProof proof;
    Fr blinding;  // needed by the ring proof that accompanies it; secret, wiped with the struct
    ~PedersenOutput();
};
// Returns: the output, the proof and the blinding factor (secret, wiped with the result).
PedersenOutput pedersen_prove(const SecretKey& sk, const Point& input,
                              std::span<const std::uint8_t> ad);
// Returns: whether the proof holds; the same caller duty on the points as ietf_verify.
bool pedersen_verify(const Point& input, const Point& output, std::span<const std::uint8_t> ad,
                     const PedersenProof& proof);

}  // namespace velmora_bandersnatch
