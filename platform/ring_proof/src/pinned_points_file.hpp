#pragma once
// Point files derived from the published powers of tau and kept in data/ring (the Lagrange bases
// and the window tables): u64 LE point count, then uncompressed G1 points. A file is accepted
// only when its SHA-256 equals the digest of our own derivation, pinned in the code; the digest
// fixes every byte, so the points need no curve check (it would be most of the reading time).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <velmora_bls12_381/g1.hpp>

namespace velmora_ring_proof::pinned {

// A derived file's pinned digest per ring domain size.
struct Known {
    std::size_t n;
    std::string_view sha256;
};

// Returns: the digest pinned for domain size n, or empty when none is.
std::string_view digest_for(std::span<const Known> known, std::size_t n);

// Returns: the size of a file of `count` points.
constexpr std::size_t file_size(std::size_t count) {
    return 8 + 96 * count;
}

// Returns: the file bytes for `points`.
std::vector<std::uint8_t> encode(std::span<const velmora_bls12_381::G1Affine> points);

// Reads `bytes` as `count` points under `sha256` (the caller has found it non-empty), decoding
// on up to `threads` threads. Errors: "has {m} bytes, expected {k}", "is corrupt (SHA-256
// mismatch)", "is corrupt (unexpected point count)", "is corrupt (invalid G1 point)".
std::expected<std::vector<velmora_bls12_381::G1Affine>, std::string> decode(
    std::span<const std::uint8_t> bytes, std::size_t count, std::string_view sha256,
    unsigned threads);

// Returns: the file's bytes when it exists and has exactly `size` bytes, else empty.
std::vector<std::uint8_t> read_exact(const std::filesystem::path& path, std::size_t size);

// Writes `bytes` to a temporary file of this process beside `path` and renames it into place; a
// folder that cannot be written leaves nothing behind (the next process derives again). Not
// synced: a torn file fails its digest and is derived again. Temporary files of `path` left by
// writers that were stopped before their rename (their process is gone) are removed first.
void write_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace velmora_ring_proof::pinned
