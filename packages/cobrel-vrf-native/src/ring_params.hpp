#pragma once
// The ring-proof settings: which domain (COBREL_RING_DOMAIN) and where the reference string lives
// (COBREL_RING_PARAMS), how many threads a proof may use (COBREL_RING_THREADS), and the reference
// string itself, loaded once per process and path.
#include <expected>
#include <memory>
#include <string>

#include <velmora_ring_proof/ring_proof.hpp>

namespace velmora_vrf_native {

inline constexpr const char* kRingDomainVar = "COBREL_RING_DOMAIN";
inline constexpr const char* kRingParamsVar = "COBREL_RING_PARAMS";
inline constexpr const char* kRingThreadsVar = "COBREL_RING_THREADS";

std::expected<velmora_ring_proof::RingDomain, std::string> ring_domain_setting();
// Threads for one proof: COBREL_RING_THREADS, or 0 (all cores) when unset.
std::expected<unsigned, std::string> ring_threads_setting();
std::expected<std::shared_ptr<const velmora_ring_proof::Srs>, std::string> ring_params();

}  // namespace velmora_vrf_native
