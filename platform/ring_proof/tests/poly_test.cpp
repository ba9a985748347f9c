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

// The DFT by definition: out[i] = sum_j in[j] w^(ij), with w = omega or omega^-1.
std::vector<Fq> naive_dft(const std::vector<Fq>& in, const Domain& d, bool inverse) {
    const std::size_t n = d.size();
    std::vector<Fq> out(n, Fq::zero());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < in.size(); ++j)
            out[i] += in[j] * d.element(inverse ? (n - (i * j) % n) % n : i * j);
    if (inverse)
        for (auto& v : out)
            v *= Fq::from_u64(n).inverse();
    return out;
}

}  // namespace

// Every size below the cache slice, every padding that lets the forward transform skip a
// different number of stages (one input, a quarter, a quarter plus one, half, all), and thread
// counts that do and do not split the domain.
TEST(RingFft, SmallTransformsMatchTheDefinition) {
    std::mt19937_64 rng(3);
    for (std::size_t n : {2, 4, 8, 16, 64, 256}) {
        const Domain d(n);
        for (std::size_t len :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, n / 4, n / 4 + 1, n / 2, n - 1, n}) {
            if (len > n) continue;
            const auto coeffs = random_poly(len, rng);
            const auto expect = naive_dft(coeffs, d, false);
            for (unsigned threads : {1U, 3U, 0U}) {
                auto values = coeffs;
                d.fft(values, threads);
                EXPECT_EQ(values, expect) << "n " << n << " len " << len << " threads " << threads;
            }
        }
        const auto values = random_poly(n, rng);
        const auto expect = naive_dft(values, d, true);
        for (unsigned threads : {1U, 3U, 0U}) {
            auto coeffs = values;
            d.ifft(coeffs, threads);
            EXPECT_EQ(coeffs, expect) << "inverse n " << n << " threads " << threads;
        }
    }
    // Special values: the constant one, a single top coefficient, a zero vector.
    const Domain d(16);
    std::vector<Fq> one{Fq::one()};
    d.fft(one, 1);
    EXPECT_EQ(one, std::vector<Fq>(16, Fq::one()));
    std::vector<Fq> top(16, Fq::zero());
    top[15] = -Fq::one();
    auto top_values = top;
    d.fft(top_values, 1);
    EXPECT_EQ(top_values, naive_dft(top, d, false));
    std::vector<Fq> zeros(16, Fq::zero());
    d.ifft(zeros, 4);
    EXPECT_EQ(zeros, std::vector<Fq>(16, Fq::zero()));
}

// The prover's sizes, where the early stages run in cache-sized slices, the threads join per
// stage and the inverse scales in its last stage: values checked against Horner's rule at
// points of every quarter, the inverse must give the input back, and the thread count must not
// change a single value.
TEST(RingFft, LargePaddedTransformsInvertAndAgreeAcrossThreads) {
    std::mt19937_64 rng(5);
    for (std::size_t n : {16384, 65536}) {
        const Domain d(n);
        for (std::size_t len : {n / 4, n / 4 + 1, n / 2 - 1, n}) {
            const auto coeffs = random_poly(len, rng);
            auto one_thread = coeffs;
            d.fft(one_thread, 1);
            for (std::size_t i : {std::size_t{0}, std::size_t{1}, n / 4 + 3, n / 2 + 1, n - 1})
                EXPECT_EQ(one_thread[i], evaluate(coeffs, d.element(i))) << n << " " << len;
            for (unsigned threads : {3U, 8U}) {
                auto values = coeffs;
                d.fft(values, threads);
                EXPECT_EQ(values, one_thread) << n << " " << len << " threads " << threads;
            }
            for (unsigned threads : {1U, 4U}) {
                auto back = one_thread;
                d.ifft(back, threads);
                auto padded = coeffs;
                padded.resize(n, Fq::zero());
                EXPECT_EQ(back, padded) << n << " " << len << " threads " << threads;
            }
        }
    }
}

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
    auto back = q;
    multiply_by_linear(back, z);
    back[0] += evaluate(f, z);
    EXPECT_EQ(back, f);
    std::vector<Fq> none;
    multiply_by_linear(none, z);
    EXPECT_TRUE(none.empty());
    std::vector<Fq> constant{Fq::from_u64(3)};
    multiply_by_linear(constant, z);
    EXPECT_EQ(constant, (std::vector<Fq>{-(z * Fq::from_u64(3)), Fq::from_u64(3)}));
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
