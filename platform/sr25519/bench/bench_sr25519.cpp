// sign and verify with the "substrate" context; the node script bench/bench_sr25519.mjs times the
// reference libraries on the same key and messages. The yardstick in the same binary: libsodium's
// Ed25519 sign and verify on the same seed and messages.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "velmora_sr25519/sr25519.hpp"
#include "velmora_sr25519/transcript.hpp"

namespace {

// The development mini secret: a fixed, public key for repeatable inputs.
const std::array<std::uint8_t, 32> kMini = {
    0xe5, 0xbe, 0x9a, 0x50, 0x92, 0xb8, 0x1b, 0xca, 0x64, 0xbe, 0x81, 0xd2, 0x12, 0xe7, 0xf2, 0xf9,
    0xeb, 0xa1, 0x83, 0xbb, 0x7a, 0x90, 0x95, 0x4f, 0x7b, 0x76, 0x36, 0x1f, 0x6e, 0xdb, 0x5c, 0x0a};

// A message of n bytes: byte j = (7j + 1) mod 256, as in the node script.
std::vector<std::uint8_t> message(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t j = 0; j < n; ++j)
        m[j] = static_cast<std::uint8_t>(j * 7 + 1);
    return m;
}

void BM_Sign(benchmark::State& state) {
    const auto pair = velmora_sr25519::Keypair::from_mini_secret(kMini);
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pair.sign(m));
}
BENCHMARK(BM_Sign)->Arg(32)->Arg(1024);

void BM_Verify(benchmark::State& state) {
    const auto pair = velmora_sr25519::Keypair::from_mini_secret(kMini);
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    const auto sig = pair.sign(m);
    for (auto _ : state) {
        if (!velmora_sr25519::verify(pair.public_key(), m, sig)) state.SkipWithError("refused");
    }
}
BENCHMARK(BM_Verify)->Arg(32)->Arg(1024);

// The yardstick: a Schnorr signature over the same curve with a hash instead of a transcript.
void BM_Ed25519SignLibsodium(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), kMini.data());
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    std::array<std::uint8_t, crypto_sign_BYTES> sig;
    for (auto _ : state) {
        crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), sk.data());
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(BM_Ed25519SignLibsodium)->Arg(32)->Arg(1024);

void BM_Ed25519VerifyLibsodium(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), kMini.data());
    const auto m = message(static_cast<std::size_t>(state.range(0)));
    std::array<std::uint8_t, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, m.data(), m.size(), sk.data());
    for (auto _ : state) {
        if (crypto_sign_verify_detached(sig.data(), m.data(), m.size(), pk.data()) != 0)
            state.SkipWithError("refused");
    }
}
BENCHMARK(BM_Ed25519VerifyLibsodium)->Arg(32)->Arg(1024);

void BM_FromMiniSecret(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora_sr25519::Keypair::from_mini_secret(kMini));
}
BENCHMARK(BM_FromMiniSecret);

void BM_DeriveHard(benchmark::State& state) {
    const auto pair = velmora_sr25519::Keypair::from_mini_secret(kMini);
    const auto code = velmora_sr25519::junction_chain_code("Alice");
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora_sr25519::derive_hard(pair, code));
}
BENCHMARK(BM_DeriveHard);

void BM_KeccakF1600(benchmark::State& state) {
    std::array<std::uint64_t, 25> lanes{};
    for (auto _ : state) {
        velmora_sr25519::keccak_f1600(lanes);
        benchmark::DoNotOptimize(lanes);
    }
}
BENCHMARK(BM_KeccakF1600);

}  // namespace

BENCHMARK_MAIN();
