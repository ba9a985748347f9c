#pragma once
// The zero-knowledge ring proof that accompanies a Pedersen VRF proof: it shows that the
// blinded key pk_com = pk_k + t * B commits to one of the ring's keys pk_0..pk_(m-1), without
// telling which. A PLONK-style argument over the BLS12-381 scalar field with KZG commitments.
//
// Errors: std::string texts, listed per function.
// Thread: any thread; the FFT domains and the per-(domain, reference string) constants are
// process-wide caches, built once (the constants under a mutex) and then only read. A prepared
// ring is immutable and may be shared. Each call may start up to `threads` threads (0: one per
// core) and joins them before it returns. The first proof in a domain reads that domain's window
// table beside the reference string, and builds and writes it there when it is missing or damaged
// (srs.hpp, window_table.hpp).
// Secrets: the blinding factor `t`, the prover's index and the witness columns; the prover runs
// their multiplications in constant time and wipes the witness buffers before it returns.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <velmora_bandersnatch/curve.hpp>
#include <velmora_bls12_381/msm.hpp>

#include "velmora_ring_proof/srs.hpp"

namespace velmora_ring_proof {

// The two deployed parameter sets: the domain size n fixes the proof (a proof for one does not
// verify under the other), and a ring holds at most n - 257 keys.
enum class RingDomain { Small, Full };
// Returns: 512 or 16384; 255 or 16127.
std::size_t domain_size(RingDomain d);
std::size_t ring_capacity(RingDomain d);

inline constexpr std::size_t kRingProofSize = 592;
using RingProofBytes = std::array<std::uint8_t, kRingProofSize>;
// The compressed commitments to the ring's x and y columns and the selector (what a chain keeps).
using RingCommitment = std::array<std::uint8_t, 3 * 48>;

struct ProveOptions {
    unsigned threads = 0;  // 0 = all cores
    // Zero instead of random values in the three blinding rows of each witness column: the
    // proof then reveals the witness and is reproducible. Only tests set it.
    bool deterministic_for_tests = false;
    // Commit the accumulator's columns from the Lagrange basis in every domain, not only in the
    // large ones where that is cheaper: the same commitments, so the published small-domain
    // proofs check that path too. Only tests set it.
    bool accumulator_from_basis_for_tests = false;
};

// What every proof over one ring shares: the ring's rows (members, padding, 2^j * B), its x and
// y columns as polynomials and on the 4n-point domain, and their commitments. About 6.3 MB for
// the full domain; build it once per ring and keep it while proofs over that ring go on.
struct PreparedRing;

// The ring's points must be valid keys (decoded, in the prime subgroup, not the identity), at
// least one and at most the domain's capacity; they are not checked here. Returns: the shared
// prepared ring. Errors: "the ring is empty", "the ring has {n} members, more than the {cap}
// this ring domain holds", "the reference string has no Lagrange basis for this ring domain",
// "the reference string is too short".
std::expected<std::shared_ptr<const PreparedRing>, std::string> prepare_ring(
    const Srs& srs, RingDomain domain, std::span<const velmora_bandersnatch::Point> ring,
    unsigned threads = 0);
// Returns: the ring's domain; its member count (padding not counted).
RingDomain domain_of(const PreparedRing& ring);
std::size_t member_count(const PreparedRing& ring);

// Proves that ring[index] + t * B is the blinded key, with a ring prepared from the same
// reference string. Returns: the 592-byte proof. Errors: "the prover's index is outside the
// ring", the Lagrange-basis errors of prepare_ring, "the witness does not satisfy the ring
// constraints" (a blinded key that is not ring[index] + t * B, or a ring point where the
// accumulator's addition law breaks down).
std::expected<RingProofBytes, std::string> prove(const Srs& srs, const PreparedRing& ring,
                                                 std::size_t index,
                                                 const velmora_bandersnatch::Fr& t,
                                                 const ProveOptions& options = {});
// The same, preparing the ring first. Errors: also those of prepare_ring.
std::expected<RingProofBytes, std::string> prove(const Srs& srs, RingDomain domain,
                                                 std::span<const velmora_bandersnatch::Point> ring,
                                                 std::size_t index,
                                                 const velmora_bandersnatch::Fr& t,
                                                 const ProveOptions& options = {});

// Returns: the ring's commitment (prepares the ring; prefer a prepared ring when proving too).
// Errors: those of prepare_ring.
std::expected<RingCommitment, std::string> commit_ring(
    const Srs& srs, RingDomain domain, std::span<const velmora_bandersnatch::Point> ring,
    unsigned threads = 0);

// Returns: the padding point that fills rings shorter than the capacity; the accumulator's seed
// (static, never changed).
const velmora_bandersnatch::Point& padding_point();
const velmora_bandersnatch::Point& accumulator_seed();

}  // namespace velmora_ring_proof
