#pragma once
// The reference string in the Lagrange basis of a domain: L_i(tau) * G for the n Lagrange
// polynomials of the n-th roots of unity. A column given by its values then commits as
// sum v_i * L_i(tau) * G with no interpolation, and a sparse column costs a few additions.
//
// It follows from the monomial powers by an inverse FFT over G1 (seconds of work for the full
// domain), so it is derived once and kept in a file beside the powers: u64 LE n, then n
// uncompressed G1 points. The file is accepted only with the SHA-256 of the derivation from the
// published powers; a derivation is checked against the powers before it is used or written.
//
// Thread: pure functions apart from the file write; each may start up to `threads` threads
// (0: one per core) and joins them. Two processes deriving at once each write a temporary file
// of their own and rename it into place. Secrets: none (public parameters); the check's random
// polynomial comes from the system CSPRNG.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <velmora_bls12_381/g1.hpp>

namespace velmora_ring_proof {

// The domain sizes with a known basis file (the small and the full ring domain).
inline constexpr std::size_t kLagrangeSizes[] = {512, 16384};

// Returns: "lagrange-basis-{n}.bin" in the folder of srs_path.
std::filesystem::path lagrange_basis_path(const std::filesystem::path& srs_path, std::size_t n);

// Returns: L_i(tau) * G for i < n from the powers tau^j * G (at least n of them: not checked;
// n must be a power of two, else the FFT domain throws std::invalid_argument).
std::vector<velmora_bls12_381::G1Affine> derive_lagrange_basis(
    std::span<const velmora_bls12_381::G1Affine> powers, std::size_t n, unsigned threads);

// Whether basis is the Lagrange basis of the powers: a random polynomial (fresh CSPRNG values)
// committed from its values in the basis and from its coefficients in the powers must agree.
// A wrong point survives with probability about 1 / r. Returns: the verdict.
bool check_lagrange_basis(std::span<const velmora_bls12_381::G1Affine> powers,
                          std::span<const velmora_bls12_381::G1Affine> basis, unsigned threads);

// Returns: the file bytes: u64 LE count, then the uncompressed points.
std::vector<std::uint8_t> encode_lagrange_basis(std::span<const velmora_bls12_381::G1Affine> basis);
// Reads a basis file's bytes for domain size n: exact size, count, the known SHA-256 (which pins
// every byte to our derivation, so the points need no curve check), canonical coordinates.
// Returns: the points. Errors: "no Lagrange basis is known for a domain of
// {n}", "has {m} bytes, expected {k}", "is corrupt (SHA-256 mismatch)", "is corrupt (unexpected
// point count)", "is corrupt (invalid G1 point)" (callers prefix the file's name).
std::expected<std::vector<velmora_bls12_381::G1Affine>, std::string> decode_lagrange_basis(
    std::span<const std::uint8_t> bytes, std::size_t n);

// The basis of size n for the powers loaded from srs_path: read from its file when that is
// intact, otherwise derived, checked and written there (atomically; a folder that cannot be
// written only costs the next process another derivation; the file is not synced, a torn one
// fails its SHA-256 and is derived again). Returns: the basis. Errors: "the reference string is
// too short for a domain of {n}", "the Lagrange basis derived for a domain of {n} fails its check
// against the reference string".
std::expected<std::vector<velmora_bls12_381::G1Affine>, std::string> load_or_derive_lagrange_basis(
    std::span<const velmora_bls12_381::G1Affine> powers, const std::filesystem::path& srs_path,
    std::size_t n, unsigned threads);

}  // namespace velmora_ring_proof
