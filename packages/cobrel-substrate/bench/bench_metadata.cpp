// Decoding the largest real runtime metadata file we have (V16), raw and reduced to the cache's
// tables. bench/bench_metadata.mjs times @polkadot-api/substrate-bindings on the same bytes.
#include <benchmark/benchmark.h>

#include "../tests/metadata_files.hpp"
#include "velmora_substrate/metadata_cache.hpp"
#include "velmora_substrate/runtime_metadata.hpp"

namespace {

// The function-local static loads the file once on first use, keeping file reading out of the
// timed loops.
const std::vector<std::uint8_t>& largest() {
    static const auto bytes = metadata_files::load(metadata_files::kLargest);
    return bytes;
}

void BM_DecodeRuntimeMetadata(benchmark::State& state) {
    const auto& bytes = largest();
    for (auto _ : state) {
        auto md = velmora_substrate::decode_runtime_metadata(bytes);
        // A decode failure marks the run as errored instead of reporting timings for a failing
        // path.
        if (!md) state.SkipWithError(md.error().c_str());
        benchmark::DoNotOptimize(md);
    }
    // Reports throughput as iterations times input size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeRuntimeMetadata)->Unit(benchmark::kMillisecond);

void BM_MetadataCacheLoad(benchmark::State& state) {
    const auto& bytes = largest();
    velmora_substrate::MetadataCache cache;
    for (auto _ : state) {
        // One cache is reused across iterations, so each timed load also replaces the tables built
        // by the previous one.
        auto r = cache.load(bytes, 1);
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MetadataCacheLoad)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main for the benchmark binary.
BENCHMARK_MAIN();
