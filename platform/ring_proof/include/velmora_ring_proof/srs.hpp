#pragma once
// The KZG reference string: powers tau^i * G1 of the BLS12-381 powers-of-tau ceremony, read from
// the file that scripts/install-ring-params installs (u64 LE count, count uncompressed G1
// points, u64 LE 2, two uncompressed G2 points). Only the exact published file is accepted.
// Beside the powers it holds the Lagrange basis of each ring domain (lagrange_basis.hpp) and
// that basis's prefix sums: 2 * 104 bytes per point, 3.5 MB for the full domain. The window
// tables of each domain's powers for fixed-base MSMs (window_table.hpp; 41 MB in memory for the
// full domain's 3n + 1 powers, 1.9 MB for the small one's) are loaded when a domain first
// commits, not here: a process that proves only in the small domain never holds the big one.
// Thread: a loaded reference string is shared read-only between threads; powers_table locks.
// Secrets: none (public ceremony output).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <velmora_bls12_381/g1.hpp>
#include <velmora_bls12_381/msm_fixed_base.hpp>

namespace velmora_ring_proof {

inline constexpr std::size_t kSrsPowers = 49153;
inline constexpr std::size_t kSrsFileSize = 4719088;
inline constexpr std::string_view kSrsSha256 =
    "135aff3c1d6342709ab8c4bb16e93d9e42c95fb23cfc186430f7d0afff4eae89";

// L_i(tau) * G for the n-th roots of unity, and the sums of L_0..L_i (a column that is 1 from one
// row to another commits as a difference of two of them).
struct LagrangeTables {
    std::size_t n = 0;
    std::vector<velmora_bls12_381::G1Affine> basis;
    std::vector<velmora_bls12_381::G1Affine> prefix;
};

struct Srs {
    std::vector<velmora_bls12_381::G1Affine> g1;
    std::vector<LagrangeTables> lagrange;  // one per size of kLagrangeSizes

    // Returns: the tables of a domain size, or nullptr when there are none.
    const LagrangeTables* lagrange_for(std::size_t n) const;

    std::filesystem::path path;  // where the powers were read, the derived files beside them

    // The window table of ring domain size n's powers: read (or built and written) by the first
    // caller, with `threads` threads, and kept as long as the reference string. nullptr when
    // there are too few powers for the domain.
    // Returns: the table, owned by the reference string; nullptr also when no table is known for
    // n, in which case nothing is kept and the next call tries again.
    // Thread: any; one lock serialises the calls, so a call waits while another reads or builds a
    // table (of any domain).
    const velmora_bls12_381::FixedBaseTable* powers_table(std::size_t n, unsigned threads) const;

  private:
    mutable std::mutex tables_mutex_;
    mutable std::vector<std::pair<std::size_t, std::unique_ptr<velmora_bls12_381::FixedBaseTable>>>
        tables_;
};

// Reads and checks the file (size, SHA-256, every point on the curve), then the Lagrange bases
// beside it (derived and written there when missing); the error text names the path and what is
// wrong with it. `threads` 0 means as many as the machine has.
// Returns: the reference string with the powers and every ring domain's Lagrange tables.
// Errors: "ring parameters {path} not found (run scripts/install-ring-params or set
// COBREL_RING_PARAMS)", "... cannot be read[: {reason}]", "... has {n} bytes, expected {m}[
// (truncated)]", "... are corrupt (SHA-256 mismatch)", "... are corrupt (unexpected point
// count)", "... are corrupt (invalid G1 point)", "...: {Lagrange basis error}".
// Thread: any; it starts worker threads and joins them before returning.
std::expected<std::shared_ptr<const Srs>, std::string> load_srs(const std::filesystem::path& path,
                                                                unsigned threads = 0);

}  // namespace velmora_ring_proof
