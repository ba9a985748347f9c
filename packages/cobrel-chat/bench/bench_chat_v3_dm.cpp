// Direct messages of 1 KiB: the record layer (ratchet step, ChaCha20-Poly1305, Ed25519, dCBOR)
// beside the bare AEAD and Ed25519 work on the same sizes, in one binary and run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "../tests/v3_support.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/message.hpp"

namespace {

using namespace velmora_crypto;
using velmora_crypto::test::Bytes;

constexpr std::size_t kText = 1024;

using Pair = test::SessionPair;

void DmEncrypt(benchmark::State& state) {
    Pair p;
    auto session = p.initiator().clone();
    const Bytes text(kText, 'x');
    for (auto _ : state) {
        auto record = v3::message::encrypt_dm_message(session, text, p.alice_seed, 1, 2);
        auto payload = v3::message::encode_dm_message_record(*record, true);
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DmEncrypt);

void DmDecrypt(benchmark::State& state) {
    Pair p;
    auto sender = p.initiator().clone();
    auto receiver = p.recipient().clone();
    const Bytes text(kText, 'x');
    std::vector<Bytes> queue;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == queue.size()) {
            state.PauseTiming();
            queue.clear();
            next = 0;
            for (int i = 0; i < 4096; ++i)
                queue.push_back(v3::message::encode_dm_message_record(
                    *v3::message::encrypt_dm_message(sender, text, p.alice_seed, 1, 2), true));
            state.ResumeTiming();
        }
        auto record = v3::message::DmMessageRecord::from_cbor_data(queue[next++]);
        if (!v3::message::verify_dm_message_for_session(receiver, *record, p.alice_key))
            state.SkipWithError("verification failed");
        auto plain = v3::message::decrypt_verified_dm_message(receiver, *record);
        benchmark::DoNotOptimize(plain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DmDecrypt);

// The same cryptographic work without the record layer: seal 1 KiB and sign what a record
// signs (about the ciphertext plus 200 bytes of header); open and verify.
struct Bare {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 64> sk{};
    std::array<std::uint8_t, 32> pk{};
    Bytes aad = Bytes(200, 1);
    Bytes text = Bytes(kText, 'x');
    Bare() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk.data(), sk.data());
    }
};

void BareSealSign(benchmark::State& state) {
    Bare b;
    Bytes ct(kText + 16);
    std::array<std::uint8_t, 64> sig;
    for (auto _ : state) {
        crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), nullptr, b.text.data(), b.text.size(),
                                                  b.aad.data(), b.aad.size(), nullptr,
                                                  b.nonce.data(), b.key.data());
        Bytes signed_bytes = b.aad;
        signed_bytes.insert(signed_bytes.end(), ct.begin(), ct.end());
        crypto_sign_detached(sig.data(), nullptr, signed_bytes.data(), signed_bytes.size(),
                             b.sk.data());
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareSealSign);

void BareVerifyOpen(benchmark::State& state) {
    Bare b;
    Bytes ct(kText + 16);
    crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), nullptr, b.text.data(), b.text.size(),
                                              b.aad.data(), b.aad.size(), nullptr, b.nonce.data(),
                                              b.key.data());
    Bytes signed_bytes = b.aad;
    signed_bytes.insert(signed_bytes.end(), ct.begin(), ct.end());
    std::array<std::uint8_t, 64> sig;
    crypto_sign_detached(sig.data(), nullptr, signed_bytes.data(), signed_bytes.size(),
                         b.sk.data());
    Bytes out(kText);
    for (auto _ : state) {
        if (crypto_sign_verify_detached(sig.data(), signed_bytes.data(), signed_bytes.size(),
                                        b.pk.data()) != 0)
            state.SkipWithError("verify");
        if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, ct.data(),
                                                      ct.size(), b.aad.data(), b.aad.size(),
                                                      b.nonce.data(), b.key.data()) != 0)
            state.SkipWithError("open");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareVerifyOpen);

}  // namespace

BENCHMARK_MAIN();
