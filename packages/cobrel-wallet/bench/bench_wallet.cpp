// Key derivation from a mnemonic (PBKDF2 seed, root expansion, two BIP-32 paths) and the keys
// derived afresh on every wallet request.
#include <benchmark/benchmark.h>

#include "velmora_wallet/derive.hpp"
#include "velmora_wallet/manager.hpp"

namespace {

const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Each iteration loads the same phrase into the same wallet again, so the time covers the full
// mnemonic-to-keys path.
void BM_LoadFromMnemonic(benchmark::State& state) {
    velmora_wallet::keystore::InMemoryCredentialStore store;
    velmora_wallet::WalletManager wallet(store);
    for (auto _ : state)
        benchmark::DoNotOptimize(wallet.load_from_mnemonic(kPhrase));
}
BENCHMARK(BM_LoadFromMnemonic)->Unit(benchmark::kMillisecond);

void BM_RootKeypairFromMnemonic(benchmark::State& state) {
    // Parsed once outside the loop so that parsing is not timed; the dereference below assumes the
    // phrase parses.
    auto mnemonic = velmora_bip39::Mnemonic::parse(kPhrase);
    for (auto _ : state) {
        auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*mnemonic);
        benchmark::DoNotOptimize(root.public_key());
    }
}
BENCHMARK(BM_RootKeypairFromMnemonic)->Unit(benchmark::kMillisecond);

// The root is derived once beforehand, so only the step from the root to the wallet keypair is
// timed.
void BM_WalletKeypair(benchmark::State& state) {
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(
        *velmora_bip39::Mnemonic::parse(kPhrase));
    for (auto _ : state) {
        auto wallet = velmora_wallet::derive::wallet_keypair(root);
        benchmark::DoNotOptimize(wallet.public_key());
    }
}
BENCHMARK(BM_WalletKeypair)->Unit(benchmark::kMicrosecond);

void BM_ChatMaterial(benchmark::State& state) {
    velmora_wallet::keystore::InMemoryCredentialStore store;
    velmora_wallet::WalletManager wallet(store);
    (void)wallet.load_from_mnemonic(kPhrase);
    for (auto _ : state)
        benchmark::DoNotOptimize(wallet.chat_material());
}
BENCHMARK(BM_ChatMaterial)->Unit(benchmark::kMicrosecond);

void BM_Ed25519PublicKey(benchmark::State& state) {
    velmora_wallet::keystore::InMemoryCredentialStore store;
    velmora_wallet::WalletManager wallet(store);
    (void)wallet.load_from_mnemonic(kPhrase);
    // A fixed three-byte input passed with 1 to ed25519_public_key on every iteration.
    const std::uint8_t app[] = {'a', 'p', 'p'};
    for (auto _ : state)
        benchmark::DoNotOptimize(wallet.ed25519_public_key(app, 1));
}
BENCHMARK(BM_Ed25519PublicKey)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
