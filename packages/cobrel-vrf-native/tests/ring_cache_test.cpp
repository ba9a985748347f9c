// The provider's cache of prepared rings: found only for the same reference string, domain and
// ring bytes, and never holding more than its bound, however many rings come by.
#include <gtest/gtest.h>

#include <velmora_bandersnatch/curve.hpp>
#include <velmora_ring_proof/srs.hpp>

#include "../src/ring_cache.hpp"
#include "velmora_test/oracle.hpp"

using namespace velmora_vrf_native;
namespace rp = velmora_ring_proof;

TEST(RingCache, KeyedByParametersDomainAndEveryByteAndBounded) {
    auto srs = rp::load_srs(velmora_test::source_root() / "data/ring/powers-of-tau-bls12-381.bin");
    ASSERT_TRUE(srs) << srs.error();
    const velmora_bandersnatch::Point g = velmora_bandersnatch::generator();
    auto prepared = rp::prepare_ring(**srs, rp::RingDomain::Small, std::span(&g, 1), 1);
    ASSERT_TRUE(prepared) << prepared.error();
    const rp::Srs* other_srs = srs->get() + 1;  // only compared, never read

    auto ring_of = [](std::uint8_t tag, std::size_t size) {
        std::vector<velmora_vrf::MemberKey> ring(size);
        for (std::size_t i = 0; i < size; ++i)
            ring[i].fill(static_cast<std::uint8_t>(tag + i));
        return ring;
    };
    RingCache cache;
    const auto first = ring_of(1, 3);
    cache.insert(srs->get(), rp::RingDomain::Small, first, *prepared);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Small, first), *prepared);
    auto last_byte = first;
    last_byte[2][31] ^= 1;
    auto longer = first;
    longer.push_back(first[0]);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Small, last_byte), nullptr);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Small, longer), nullptr);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Small, std::span(first).first(2)), nullptr);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Full, first), nullptr);
    EXPECT_EQ(cache.find(other_srs, rp::RingDomain::Small, first), nullptr);

    // A stream of new rings: only the last kRingCacheEntries stay, the first one being looked up
    // now and then keeps its place.
    for (std::uint8_t tag = 10; tag < 30; ++tag) {
        cache.insert(srs->get(), rp::RingDomain::Small, ring_of(tag, 2), *prepared);
        if (tag % 2 == 0) {
            EXPECT_NE(cache.find(srs->get(), rp::RingDomain::Small, first), nullptr);
        }
    }
    std::size_t kept = 0;
    for (std::uint8_t tag = 10; tag < 30; ++tag)
        kept += cache.find(srs->get(), rp::RingDomain::Small, ring_of(tag, 2)) != nullptr;
    EXPECT_EQ(kept, kRingCacheEntries - 1);
    EXPECT_NE(cache.find(srs->get(), rp::RingDomain::Small, ring_of(29, 2)), nullptr);
    EXPECT_EQ(cache.find(srs->get(), rp::RingDomain::Small, ring_of(10, 2)), nullptr);
}
