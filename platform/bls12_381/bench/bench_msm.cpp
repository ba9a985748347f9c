// One MSM on one thread over n distinct points (a fixed arithmetic progression of the generator's
// multiples, as distinct as reference-string points) and full-width pseudo-random scalars: the
// sizes a full-domain ring proof commits, n and 3n. BM_MsmFixedBase runs the same MSMs over a
// window table of 3n + 1 bases, as a full-domain proof does (built before timing; its width is
// the second argument, 0 for the table's own choice); BM_FixedBaseTable times building one.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velmora_bls12_381/g1.hpp"
#include "velmora_bls12_381/msm.hpp"
#include "velmora_bls12_381/msm_fixed_base.hpp"

namespace {

using namespace velmora_bls12_381;

struct Inputs {
    std::vector<G1Affine> bases;
    std::vector<Scalar> scalars;
};

Inputs inputs(std::size_t n) {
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
    return {bases, scalars};
}

void BM_Msm(benchmark::State& state) {
    const Inputs in = inputs(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(msm(in.bases, in.scalars, 1));
}
BENCHMARK(BM_Msm)->ArgName("points")->Arg(16384)->Arg(49152)->Unit(benchmark::kMillisecond);

void BM_MsmFixedBase(benchmark::State& state) {
    constexpr std::size_t kTable = 49153;
    const Inputs in = inputs(kTable);
    const auto table = FixedBaseTable::build(in.bases, 0, static_cast<unsigned>(state.range(1)));
    const auto scalars = std::span(in.scalars).first(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(msm(*table, scalars, 1));
    state.counters["table_MB"] = static_cast<double>(table->memory_bytes()) / 1e6;
}
// Building the table on one thread: what the first commitment of a domain pays, for the small
// domain's 3n + 1 = 1537 powers and the full domain's 49153.
void BM_FixedBaseTable(benchmark::State& state) {
    const Inputs in = inputs(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(FixedBaseTable::build(in.bases, 1));
}
BENCHMARK(BM_FixedBaseTable)
    ->ArgName("bases")
    ->Arg(1537)
    ->Arg(49153)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MsmFixedBase)
    ->ArgNames({"points", "window"})
    ->ArgsProduct({{16384, 49152}, {0, 15, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
