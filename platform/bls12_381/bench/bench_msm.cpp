// One MSM on one thread over n distinct points (a fixed arithmetic progression of the generator's
// multiples, as distinct as reference-string points) and full-width pseudo-random scalars: the
// sizes a full-domain ring proof commits, n and 3n.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"

namespace {

using namespace velmora_bls12_381;

void BM_Msm(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 rng(381);
    const std::array<std::uint64_t, 1> start{7}, stride{rng()};
    G1 p = mul(G1::from_affine(generator()), start);
    const G1 step = mul(G1::from_affine(generator()), stride);
    std::vector<G1> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        points.push_back(p);
        p = add(p, step);
    }
    const std::vector<G1Affine> bases = to_affine(points);
    std::vector<Scalar> scalars(n);
    for (Scalar& k : scalars)
        k = Scalar{rng(), rng(), rng(), rng() >> 2};  // below 2^254 < r
    for (auto _ : state)
        benchmark::DoNotOptimize(msm(bases, scalars, 1));
}
BENCHMARK(BM_Msm)->ArgName("points")->Arg(16384)->Arg(49152)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
