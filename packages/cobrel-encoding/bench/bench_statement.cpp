// Statement encode (payload, signing callback, assembly) and decode, by data size.
#include <benchmark/benchmark.h>

#include <vector>

#include "velmora_encoding/statement_store.hpp"

namespace {

namespace ss = velmora_encoding::statement_store;

// Everything a statement takes besides the signature: four topics, the data, and three fixed
// 32-byte fields.
struct Inputs {
    std::vector<ss::Topic> topics;
    std::vector<std::uint8_t> data;
    ss::Bytes32 key, channel, signer;
};

Inputs make_inputs(std::size_t data_size) {
    Inputs in;
    // Topics are filled with 0x40 to 0x43 so each one differs; data bytes are i*31 cut to a byte,
    // so the content varies along the buffer.
    for (std::uint8_t i = 0; i < 4; ++i) {
        ss::Topic t;
        t.fill(static_cast<std::uint8_t>(0x40 + i));
        in.topics.push_back(t);
    }
    in.data.resize(data_size);
    for (std::size_t i = 0; i < data_size; ++i)
        in.data[i] = static_cast<std::uint8_t>(i * 31);
    in.key.fill(1);
    in.channel.fill(3);
    in.signer.fill(0xcc);
    return in;
}

// Stands in for the signer so the figures are the codec's alone.
ss::Signature fixed_signature(std::span<const std::uint8_t>) {
    ss::Signature s;
    s.fill(0x55);
    return s;
}

void BM_StatementEncode(benchmark::State& state) {
    const auto in = make_inputs(static_cast<std::size_t>(state.range(0)));
    // range(0) is the data size and range(1) picks the dialect: nonzero means the priority
    // dialect.
    const bool priority_dialect = state.range(1) != 0;
    const ss::SignFn sign = fixed_signature;
    for (auto _ : state) {
        auto bytes =
            ss::encode_statement_with_dialect(priority_dialect, 1'765'000'000, in.key, in.channel,
                                              7, in.topics, in.data, in.signer, sign);
        benchmark::DoNotOptimize(bytes);
    }
    // Throughput counts only the data bytes, not topics, keys or signature.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_StatementDecode(benchmark::State& state) {
    const auto in = make_inputs(static_cast<std::size_t>(state.range(0)));
    const bool priority_dialect = state.range(1) != 0;
    // Encoded once outside the loop so only decoding is timed; value() throws if encoding fails.
    const auto bytes =
        ss::encode_statement_with_dialect(priority_dialect, 1'765'000'000, in.key, in.channel, 7,
                                          in.topics, in.data, in.signer, fixed_signature)
            .value();
    for (auto _ : state) {
        auto st = ss::decode_statement_with_dialect(bytes, priority_dialect);
        benchmark::DoNotOptimize(st);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Data sizes 0, 64 B, 1 KiB, 16 KiB, 64 KiB; expiry (0) and priority (1) dialects.
BENCHMARK(BM_StatementEncode)->ArgsProduct({{0, 64, 1024, 16384, 65536}, {0, 1}});
BENCHMARK(BM_StatementDecode)->ArgsProduct({{0, 64, 1024, 16384, 65536}, {0, 1}});

}  // namespace

// Supplies main for the benchmark binary.
BENCHMARK_MAIN();
