// The window tables of the reference-string powers: several provers starting at once share one
// table per count.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm_fixed_base.hpp"
#include "velmora_ring_proof/srs.hpp"

namespace bls = velmora_bls12_381;

namespace {

// Small multiples of the generator stand in for the powers: in the prime subgroup, distinct.
std::vector<bls::G1Affine> powers(std::size_t n) {
    std::vector<bls::G1> points;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::array<std::uint64_t, 1> k{3 * i + 7};
        points.push_back(bls::mul(bls::G1::from_affine(bls::generator()), k));
    }
    return bls::to_affine(points);
}

TEST(SrsPowersTable, ConcurrentFirstUseBuildsOneTablePerCount) {
    velmora_ring_proof::Srs srs;
    srs.g1 = powers(48);
    constexpr int kThreads = 6;
    std::array<const bls::FixedBaseTable*, kThreads> seen{};
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                seen[t] = &srs.powers_table(t % 2 ? 40 : 30, 2);
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[t % 2]) << "thread " << t;
        EXPECT_EQ(seen[t]->size(), t % 2 ? 40U : 30U);
    }
    EXPECT_NE(seen[0], seen[1]);
    // A count beyond the powers is the table of all of them.
    EXPECT_EQ(&srs.powers_table(1000, 1), &srs.powers_table(48, 1));
    EXPECT_EQ(srs.powers_table(1000, 1).size(), 48U);
}

}  // namespace
