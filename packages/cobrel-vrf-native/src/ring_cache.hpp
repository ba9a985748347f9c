#pragma once
// The rings a provider has proved over lately, prepared (decoded, subgroup-checked, their
// columns interpolated and committed), keyed by the reference string, the domain and the ring's
// bytes. Decoding a full ring alone costs a subgroup check per member (a second for 16127), so
// repeated proofs over one ring skip it. At most kRingCacheEntries rings are kept, the least
// recently used leaving first: about 7 MB each for the full domain (with the ring's bytes), 28 MB
// at most.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <velmora_ring_proof/ring_proof.hpp>
#include <velmora_vrf/vrf_provider.hpp>

namespace velmora_vrf_native {

inline constexpr std::size_t kRingCacheEntries = 4;

class RingCache {
  public:
    std::shared_ptr<const velmora_ring_proof::PreparedRing> find(
        const velmora_ring_proof::Srs* srs, velmora_ring_proof::RingDomain domain,
        std::span<const velmora_vrf::MemberKey> ring);
    void insert(const velmora_ring_proof::Srs* srs, velmora_ring_proof::RingDomain domain,
                std::span<const velmora_vrf::MemberKey> ring,
                std::shared_ptr<const velmora_ring_proof::PreparedRing> prepared);

  private:
    struct Entry {
        const velmora_ring_proof::Srs* srs;
        velmora_ring_proof::RingDomain domain;
        std::vector<velmora_vrf::MemberKey> ring;
        std::shared_ptr<const velmora_ring_proof::PreparedRing> prepared;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace velmora_vrf_native
