// Second-generation text messages of 1 KiB: the record layer (text message codec, transport
// framing, AES-256-GCM with a fresh random nonce) beside a bare OpenSSL EVP AES-256-GCM seal and
// open of the same plaintext size, in one binary and run. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to alternate the cases.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmora_crypto/v2.hpp"
#include "velmora_secret/random.hpp"

namespace {

namespace v2 = velmora_crypto::v2;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kText = 1024;
const std::array<std::uint8_t, 32> kKey = {7, 7, 7, 7};
const std::string kTextBody(kText, 'x');

// The plaintext the transport seals for one 1 KiB text message: its size is what the bare
// cipher gets.
std::size_t transport_plaintext_size() {
    Bytes plain{0};
    const auto message = *v2::encode_text_message("msg-000001", 1763164800123, kTextBody);
    (void)v2::encode_string(plain, "req-000001");
    (void)v2::encode_vec_of_bytes(plain, {message});
    return plain.size();
}

void V2EncodeEncrypt(benchmark::State& state) {
    for (auto _ : state) {
        auto message = v2::encode_text_message("msg-000001", 1763164800123, kTextBody);
        auto record = v2::encode_transport_request(kKey, "req-000001", {std::move(*message)});
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(V2EncodeEncrypt);

void V2DecryptDecode(benchmark::State& state) {
    const auto message = *v2::encode_text_message("msg-000001", 1763164800123, kTextBody);
    const auto record = *v2::encode_transport_request(kKey, "req-000001", {message});
    for (auto _ : state) {
        auto transport = v2::decode_transport(record, kKey);
        const auto& request = std::get<v2::TransportRequest>(*transport);
        auto decoded = v2::decode_message(request.messages.front());
        if (!decoded) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(V2DecryptDecode);

// Bare EVP: one context per call, as a caller without a record layer would write it.
void BareAesGcmSeal(benchmark::State& state) {
    const Bytes plain(transport_plaintext_size(), 'x');
    Bytes out(plain.size() + 16);
    std::array<std::uint8_t, 12> nonce{};
    for (auto _ : state) {
        ++nonce[0];
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce.data());
        EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareAesGcmSeal);

void BareAesGcmOpen(benchmark::State& state) {
    const Bytes plain(transport_plaintext_size(), 'x');
    Bytes sealed(plain.size() + 16);
    const std::array<std::uint8_t, 12> nonce{1};
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce.data());
        EVP_EncryptUpdate(ctx, sealed.data(), &len, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, sealed.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size());
        EVP_CIPHER_CTX_free(ctx);
    }
    Bytes out(plain.size());
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nonce.data());
        EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + plain.size());
        const int ok = EVP_DecryptFinal_ex(ctx, out.data() + len, &len);
        EVP_CIPHER_CTX_free(ctx);
        if (ok != 1) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareAesGcmOpen);

// The 12-byte draw from the system random source that every transport record makes.
void NonceDraw(benchmark::State& state) {
    std::array<std::uint8_t, 12> nonce;
    for (auto _ : state) {
        velmora_secret::random_bytes(nonce);
        benchmark::DoNotOptimize(nonce.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NonceDraw);

}  // namespace

BENCHMARK_MAIN();
