// Per-call cost of the provider's member key, alias, signature and ring proof. bench/bench_vrf.mjs
// times the reference library on the same inputs right after.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// Ring proofs through the provider: domain (0 small, 1 full), ring size, threads (0 = all cores),
// and whether the ring is new to the provider (1: a fresh provider per proof, so every proof
// decodes and prepares its ring; 0: repeated proofs over a ring it keeps prepared). Members have
// entropy [i, 0x5c x 31]; the prover sits in the middle of the ring; bench_vrf.mjs builds the
// same ring for the reference library. The reference string is loaded before timing.
void BM_RingProof(benchmark::State& state) {
    const bool full = state.range(0) != 0;
    const auto size = static_cast<std::size_t>(state.range(1));
    const auto threads = static_cast<unsigned>(state.range(2));
    const bool new_ring = state.range(3) != 0;
    setenv("COBREL_RING_DOMAIN", full ? "full" : "small", 1);
    if (threads)
        setenv("COBREL_RING_THREADS", std::to_string(threads).c_str(), 1);
    else
        unsetenv("COBREL_RING_THREADS");
    velmora_vrf_native::NativeVrfProvider vrf;
    std::vector<velmora_vrf::MemberKey> ring;
    for (std::size_t i = 0; i < size; ++i) {
        auto e = filled(0x5c);
        e[0] = static_cast<std::uint8_t>(i);
        e[1] = static_cast<std::uint8_t>(i >> 8);
        ring.push_back(vrf.derive_member_key(e));
    }
    auto entropy = filled(0x5c);
    entropy[0] = static_cast<std::uint8_t>(size / 2);
    entropy[1] = static_cast<std::uint8_t>(size / 2 >> 8);
    auto context = filled(0xc0);
    if (!vrf.create_proof(entropy, ring, context, {})) {
        state.SkipWithError("ring proof creation failed (reference string installed?)");
        return;
    }
    for (auto _ : state) {
        if (new_ring) {
            velmora_vrf_native::NativeVrfProvider fresh;
            benchmark::DoNotOptimize(fresh.create_proof(entropy, ring, context, {}));
        } else {
            benchmark::DoNotOptimize(vrf.create_proof(entropy, ring, context, {}));
        }
    }
    unsetenv("COBREL_RING_DOMAIN");
    unsetenv("COBREL_RING_THREADS");
}
BENCHMARK(BM_RingProof)
    ->ArgNames({"full", "members", "threads", "new_ring"})
    ->Args({0, 255, 1, 0})
    ->Args({0, 255, 1, 1})
    ->Args({0, 255, 0, 0})
    ->Args({1, 1000, 1, 0})
    ->Args({1, 1000, 1, 1})
    ->Args({1, 1000, 0, 0})
    ->Args({1, 16127, 1, 0})
    ->Args({1, 16127, 1, 1})
    ->Args({1, 16127, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
