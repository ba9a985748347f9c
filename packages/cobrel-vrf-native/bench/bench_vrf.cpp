// Per-call cost of the provider's member key, alias and signature. bench/bench_vrf.mjs times the
// reference library on the same inputs right after.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "velmora_vrf_native/native_vrf_provider.hpp"

namespace {

std::array<std::uint8_t, 32> filled(std::uint8_t b) {
    std::array<std::uint8_t, 32> out;
    out.fill(b);
    return out;
}

void BM_MemberKey(benchmark::State& state) {
    velmora_vrf_native::NativeVrfProvider vrf;
    auto entropy = filled(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(vrf.derive_member_key(entropy));
}
BENCHMARK(BM_MemberKey);

void BM_Alias(benchmark::State& state) {
    velmora_vrf_native::NativeVrfProvider vrf;
    auto entropy = filled(7);
    auto context = filled(0xc0);
    for (auto _ : state)
        benchmark::DoNotOptimize(vrf.alias_in_context(entropy, context));
}
BENCHMARK(BM_Alias);

void BM_Sign(benchmark::State& state) {
    velmora_vrf_native::NativeVrfProvider vrf;
    auto entropy = filled(7);
    std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x61);
    for (auto _ : state)
        benchmark::DoNotOptimize(vrf.sign(entropy, message));
}
BENCHMARK(BM_Sign)->Arg(32)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
