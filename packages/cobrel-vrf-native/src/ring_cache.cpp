/*
 * Keeps an LRU list of prepared rings under one mutex: find moves a hit to the front and returns
 * it, insert adds at the front and drops from the back beyond kRingCacheEntries.
 */
#include "ring_cache.hpp"

#include <algorithm>

namespace velmora_vrf_native {

std::shared_ptr<const velmora_ring_proof::PreparedRing> RingCache::find(
    const velmora_ring_proof::Srs* srs, velmora_ring_proof::RingDomain domain,
    std::span<const velmora_vrf::MemberKey> ring) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Member order matters: the same keys in another order are a different entry.
        if (it->srs == srs && it->domain == domain && std::ranges::equal(it->ring, ring)) {
            // Splicing relinks the node without copying its ring.
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().prepared;
        }
    }
    return nullptr;
}

void RingCache::insert(const velmora_ring_proof::Srs* srs, velmora_ring_proof::RingDomain domain,
                       std::span<const velmora_vrf::MemberKey> ring,
                       std::shared_ptr<const velmora_ring_proof::PreparedRing> prepared) {
    // The ring is copied before locking, so the lock covers only the list change.
    Entry e{srs, domain, std::vector<velmora_vrf::MemberKey>(ring.begin(), ring.end()),
            std::move(prepared)};
    std::lock_guard lock(mutex_);
    entries_.push_front(std::move(e));
    while (entries_.size() > kRingCacheEntries)
        entries_.pop_back();
}

}  // namespace velmora_vrf_native
