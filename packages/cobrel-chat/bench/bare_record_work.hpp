#pragma once
// The cryptographic work of one signed 1 KiB record without any record layer, for the chat
// benchmarks to run beside their own: ChaCha20-Poly1305 over the text with 200 bytes of
// associated data, Ed25519 over header and ciphertext; and the reverse.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmora_crypto::bench {

using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t kText = 1024;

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

inline void BareSealSign(benchmark::State& state) {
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

inline void BareVerifyOpen(benchmark::State& state) {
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

}  // namespace velmora_crypto::bench
