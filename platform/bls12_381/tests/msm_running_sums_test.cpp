// The weighted bucket sum, sum_b (b + 1) * B_b, against the plain chain of Jacobian running sums:
// bucket counts on both sides of the lane threshold and a short top block, and bucket sums drawn
// from a few points so that lanes meet infinities, equal points and negations all the time.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "msm_running_sums.hpp"
#include "test_util.hpp"
#include "velmora_bls12_381/g1.hpp"

using namespace velmora_bls12_381;
using test_util::times_generator;

namespace {

G1 chain_of_running_sums(const std::vector<G1Affine>& buckets) {
    G1 running = G1::identity(), sum = G1::identity();
    for (std::size_t b = buckets.size(); b-- > 0;) {
        running = add(running, buckets[b]);
        sum = add(sum, running);
    }
    return sum;
}

G1 laned_running_sums(const std::vector<G1Affine>& buckets) {
    std::vector<Fp> den, prefix;
    detail::RunningSums sums(buckets.size(), den, prefix);
    for (std::size_t b = buckets.size(); b-- > 0;)
        sums.push(buckets[b]);
    return sums.finish();
}

G1Affine generator_times(std::int64_t m) {
    const G1 p = times_generator(static_cast<std::uint64_t>(m < 0 ? -m : m));
    return (m < 0 ? neg(p) : p).to_affine();
}

}  // namespace

TEST(MsmRunningSums, MatchTheChainOfJacobianAdditions) {
    const G1Affine p = generator_times(3), minus_p = generator_times(-3), q = generator_times(11);
    std::mt19937_64 rng(2024);
    // A few distinct points to draw random buckets from.
    std::vector<G1Affine> distinct;
    for (std::int64_t m = 1; m <= 64; ++m)
        distinct.push_back(generator_times(m * 1000003));
    const struct {
        const char* name;
        std::function<G1Affine(std::size_t b, std::size_t n)> bucket;
    } cases[] = {
        {"all empty", [&](std::size_t, std::size_t) { return G1Affine{}; }},
        {"every bucket the same point", [&](std::size_t, std::size_t) { return p; }},
        {"a point and its negation in turn",
         [&](std::size_t b, std::size_t) { return b % 2 ? p : minus_p; }},
        {"the negation every lane-block",
         [&](std::size_t b, std::size_t) { return (b / 64) % 2 ? p : minus_p; }},
        {"only the top bucket",
         [&](std::size_t b, std::size_t n) { return b + 1 == n ? q : G1Affine{}; }},
        {"only the lowest bucket",
         [&](std::size_t b, std::size_t) { return b == 0 ? q : G1Affine{}; }},
        {"drawn from p, -p, 2p, q and infinity",
         [&](std::size_t, std::size_t) {
             const G1Affine pick[] = {p, minus_p, generator_times(6), q, G1Affine{}};
             return pick[rng() % 5];
         }},
        {"distinct points, some empty",
         [&](std::size_t, std::size_t) {
             return rng() % 4 == 0 ? G1Affine{} : distinct[rng() % distinct.size()];
         }},
    };
    for (std::size_t n : {0, 1, 2, 1023, 1024, 1500, 4096, 32768}) {
        for (const auto& c : cases) {
            std::vector<G1Affine> buckets(n);
            for (std::size_t b = 0; b < n; ++b)
                buckets[b] = c.bucket(b, n);
            EXPECT_TRUE(equal(laned_running_sums(buckets), chain_of_running_sums(buckets)))
                << c.name << ", " << n << " buckets";
        }
    }
}

// An independent check of the weights: every bucket holding p sums to n (n + 1) / 2 * p.
TEST(MsmRunningSums, WeighBucketBByBPlusOne) {
    const G1Affine p = generator_times(7);
    for (std::size_t n : {1024, 2048, 5000}) {
        std::vector<Fp> den, prefix;
        detail::RunningSums sums(n, den, prefix);
        for (std::size_t b = n; b-- > 0;)
            sums.push(p);
        const std::array<std::uint64_t, 1> weight{n * (n + 1) / 2};
        EXPECT_TRUE(equal(sums.finish(), mul(G1::from_affine(p), weight))) << n;
    }
}
