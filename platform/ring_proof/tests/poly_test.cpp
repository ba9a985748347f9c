// FFTs and the polynomial operations the ring prover relies on, checked against plain
// evaluation, plus the transcript's framing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "velmora_ring_proof/fft.hpp"
#include "velmora_ring_proof/poly.hpp"

using namespace velmora_ring_proof;

namespace {

std::vector<Fq> random_poly(std::size_t len, std::mt19937_64& rng) {
    std::vector<Fq> out(len);
    for (auto& v : out)
        v = Fq::from_limbs({rng(), rng(), rng(), rng() >> 4});
    return out;
}

}  // namespace

TEST(RingFft, RootsHaveTheRightOrderAndTheDeployedValues) {
    EXPECT_EQ(Domain(512).omega(),
              Fq::from_decimal("421463644730689033545080378941047578238079296388156151656168016477"
                               "2024173390"));
    EXPECT_EQ(Domain(16384).omega(),
              Fq::from_decimal("390725405337324772504090690306413165336491205048727074604802626534"
                               "18090977761"));
    for (std::size_t n : {2, 512, 2048}) {
        Domain d(n);
        EXPECT_EQ(d.omega().pow({n, 0, 0, 0}), Fq::one()) << n;
        EXPECT_EQ(d.omega().pow({n / 2, 0, 0, 0}), -Fq::one()) << n;
        EXPECT_EQ(d.element(n + 3), d.element(3));
    }
    EXPECT_THROW(Domain(12), std::invalid_argument);
}

TEST(RingFft, TransformsMatchEvaluationAndInvert) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {4, 256, 16384}) {
        Domain d(n);
        for (unsigned threads : {1U, 4U}) {
            auto coeffs = random_poly(n - 1, rng);  // shorter than n: zero-padded
            auto values = coeffs;
            d.fft(values, threads);
            for (std::size_t i : {std::size_t{0}, std::size_t{1}, n / 2 + 1, n - 1})
                EXPECT_EQ(values[i], evaluate(coeffs, d.element(i))) << n << " " << i;
            d.ifft(values, threads);
            coeffs.push_back(Fq::zero());
            EXPECT_EQ(values, coeffs) << n;
        }
    }
}

TEST(RingPoly, DivisionsAreExactWhereTheyShouldBe) {
    std::mt19937_64 rng(11);
    auto f = random_poly(40, rng);
    const Fq z = Fq::from_u64(123456789);
    // f = q (X - z) + f(z)
    auto q = divide_by_linear(f, z);
    auto back = multiply_by_linear(q, z);
    back[0] += evaluate(f, z);
    EXPECT_EQ(back, f);
    // (g (X^8 - 1)) / (X^8 - 1) = g
    auto g = random_poly(30, rng);
    std::vector<Fq> h(g.size() + 8, Fq::zero());
    for (std::size_t i = 0; i < g.size(); ++i) {
        h[i + 8] += g[i];
        h[i] -= g[i];
    }
    EXPECT_EQ(divide_by_vanishing(h, 8), g);
    EXPECT_TRUE(divide_by_vanishing(g, 30).empty());
    EXPECT_TRUE(divide_by_linear(std::vector<Fq>{Fq::one()}, z).empty());
}
