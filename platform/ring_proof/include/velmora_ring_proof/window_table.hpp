#pragma once
// The fixed-base window table of a ring domain's powers (the first 3n + 1 of the reference
// string; velmora_bls12_381/msm_fixed_base.hpp), kept in a file beside the powers: building it
// costs about 120 doublings per power (seconds of one core for the full domain), reading it back
// a fraction of that. The file is u64 LE count, then count uncompressed G1 points in the
// table's order; 37.7 MB for the full domain, 1.8 MB for the small one. It is accepted only with
// the SHA-256 of the table built from the published powers.
// Thread: pure functions apart from the file; worker threads are joined before returning.
// Secrets: none (public ceremony output).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <velmora_bls12_381/msm_fixed_base.hpp>

namespace velmora_ring_proof {

// Returns: "window-table-{n}.bin" in the folder of srs_path.
std::filesystem::path window_table_path(const std::filesystem::path& srs_path, std::size_t n);

// Returns: the table's file bytes (u64 LE point count, then the points uncompressed).
std::vector<std::uint8_t> encode_window_table(const velmora_bls12_381::FixedBaseTable& table);
// Reads a table file's bytes for ring domain size n: exact size, count, the known SHA-256 (which
// pins every byte to our derivation, so the points need no curve check), canonical coordinates.
// Returns: the table. Errors (worded to follow the file's name): "no window table is known for a
// domain of {n}", "has {size} bytes, expected {m}", "is corrupt (SHA-256 mismatch)", "is corrupt
// (unexpected point count)", "is corrupt (invalid G1 point)".
std::expected<velmora_bls12_381::FixedBaseTable, std::string> decode_window_table(
    std::span<const std::uint8_t> bytes, std::size_t n, unsigned threads = 1);

// The table of domain size n for the powers loaded from srs_path: read from its file when that
// is intact, otherwise built and written there (atomically; a folder that cannot be written only
// costs the next process another build). A file of the wrong size or that fails
// decode_window_table is rebuilt without a word. Two processes may build at once; each writes its
// own temporary file and the last rename wins (both files are identical).
// Errors: "the reference string is too short for a domain of {n}", "no window table for a domain
// of {n}".
// Thread: the caller serialises calls for one path within a process (Srs::powers_table does).
std::expected<velmora_bls12_381::FixedBaseTable, std::string> load_or_build_window_table(
    std::span<const velmora_bls12_381::G1Affine> powers, const std::filesystem::path& srs_path,
    std::size_t n, unsigned threads);

}  // namespace velmora_ring_proof
