#pragma once
// The ring-proof settings: which domain (COBREL_RING_DOMAIN) and where the reference string lives
// (COBREL_RING_PARAMS), and the reference string itself, loaded once per process and path.
#include <expected>
#include <memory>
#include <string>

#include <velmora_ring_proof/ring_proof.hpp>

namespace velmora_vrf_native {

inline constexpr const char* kRingDomainVar = "COBREL_RING_DOMAIN";
inline constexpr const char* kRingParamsVar = "COBREL_RING_PARAMS";

std::expected<velmora_ring_proof::RingDomain, std::string> ring_domain_setting();
std::expected<std::shared_ptr<const velmora_ring_proof::Srs>, std::string> ring_params();

}  // namespace velmora_vrf_native
