// Broadcast messages of 1 KiB through the sender-key layer (key schedule, ChaCha20-Poly1305,
// Ed25519, dCBOR) beside the bare AEAD and Ed25519 work on the same sizes; and one sender-key
// distribution to 100 devices beside the bare sealed-box work (per device: an X25519 key pair,
// one agreement, HKDF and a 32-byte seal; once: the payload seal and the signature).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "../tests/v3_support.hpp"
#include "bare_record_work.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v3/broadcast.hpp"

namespace {

using namespace velmora_crypto;
using namespace velmora_crypto::v3::broadcast;
using bench::BareSealSign;
using bench::BareVerifyOpen;
using bench::kText;
using test::Bytes;
using test::Key32;

// Holds one sender's key state for an audience of `devices` entries, each with an X25519 public
// key derived from its own per-index seed; `key` is the Ed25519 public key for `seed`, used to
// verify what this sender signs.
struct Chain {
    Key32 seed = test::seed32("bench/alice");
    Key32 key = test::ed25519_pub(seed);
    std::vector<BroadcastAudienceDevice> audience;
    BroadcastSenderKeyState sender;
    explicit Chain(int devices = 2) {
        for (int i = 0; i < devices; ++i) {
            const auto secret = test::seed32("bench/device/" + std::to_string(i));
            audience.push_back({Key32{1}, "device-" + std::to_string(i), test::x25519_pub(secret)});
        }
        // The state is built only after the audience is filled, because it takes the hash of that
        // audience; with the default of 2 devices the hash covers two entries, with 100 it covers
        // all 100.
        sender = BroadcastSenderKeyState::from_parts(
            test::seed32("bench/channel"), Key32{2}, "alice-laptop", 0,
            broadcast_audience_hash(audience), 0, test::seed32("bench/chain"), {});
    }
};

void BroadcastEncrypt(benchmark::State& state) {
    Chain c;
    const Bytes text(kText, 'x');
    for (auto _ : state) {
        // The timed work includes the dCBOR encoding of the record, so the figure compares with a
        // whole record layer and not only the cipher; the result is dereferenced unchecked, so a
        // failed encryption is not reported here.
        auto record = encrypt_broadcast_message(c.sender, text, c.seed, 1, 2);
        auto payload = record->to_cbor_data();
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BroadcastEncrypt);

void BroadcastDecrypt(benchmark::State& state) {
    Chain c;
    // The receiver is cloned before any message is encrypted, so it starts from the same state the
    // sender had.
    auto receiver = c.sender.clone();
    const Bytes text(kText, 'x');
    std::vector<Bytes> queue;
    std::size_t next = 0;
    for (auto _ : state) {
        // Records are made in batches of 4096 with timing paused, so the clock covers only
        // parsing, verification and decryption; each record is consumed once, in the order it was
        // encrypted.
        if (next == queue.size()) {
            state.PauseTiming();
            queue.clear();
            next = 0;
            for (int i = 0; i < 4096; ++i)
                queue.push_back(
                    encrypt_broadcast_message(c.sender, text, c.seed, 1, 2)->to_cbor_data());
            state.ResumeTiming();
        }
        auto record = BroadcastMessageRecord::from_cbor_data(queue[next++]);
        auto plain = decrypt_broadcast_message(receiver, *record, c.key);
        if (!plain) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(plain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BroadcastDecrypt);

// The bare work runs in this binary, so its figures come from the same run as the record layer's.
BENCHMARK(BareSealSign);
BENCHMARK(BareVerifyOpen);

void DistributionTo100Devices(benchmark::State& state) {
    Chain c(100);
    for (auto _ : state) {
        auto record = prepare_sender_key_distribution(c.sender, c.audience, c.seed, 1);
        auto payload = record->to_cbor_data();
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DistributionTo100Devices);

void BareSealedBoxTo100Devices(benchmark::State& state) {
    Chain c(100);
    // The payload is encoded once, outside the loop, so only the sealing and signing are timed.
    const auto payload = encode_sender_key_payload(c.sender);
    std::array<std::uint8_t, 64> sk;
    Key32 pk;
    // The signing key comes from the Chain's own seed, so the signature is made under the same key
    // as in the distribution case.
    crypto_sign_seed_keypair(pk.data(), sk.data(), c.seed.data());
    for (auto _ : state) {
        std::array<std::uint8_t, 32> content;
        std::array<std::uint8_t, 12> nonce;
        // A fresh 32-byte content key and nonce are drawn each iteration; the payload is sealed
        // under them once, whatever the device count.
        randombytes_buf(content.data(), content.size());
        randombytes_buf(nonce.data(), nonce.size());
        Bytes body(payload.size() + 16);
        crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, payload.data(),
                                                  payload.size(), nullptr, 0, nullptr, nonce.data(),
                                                  content.data());
        // The signed bytes start as the sealed body and grow by 80 bytes per device (48 wrapped
        // plus 32 ephemeral public); with 100 devices the body plus 8000 bytes is signed once.
        Bytes signed_bytes = body;
        for (const auto& d : c.audience) {
            Key32 eph, eph_pub, shared, wrap_key;
            randombytes_buf(eph.data(), eph.size());
            crypto_scalarmult_curve25519_base(eph_pub.data(), eph.data());
            // A nonzero return marks the run as failed instead of skipping the device, so a bad
            // agreement key is visible.
            if (crypto_scalarmult_curve25519(shared.data(), eph.data(),
                                             d.agreement_public_key.data()) != 0)
                state.SkipWithError("x25519");
            (void)primitives::hkdf_sha256({}, shared, test::text_bytes("sealed-wrap-v1"), wrap_key);
            std::array<std::uint8_t, 64> both;
            std::copy(eph_pub.begin(), eph_pub.end(), both.begin());
            std::copy(d.agreement_public_key.begin(), d.agreement_public_key.end(),
                      both.begin() + 32);
            // The leading 12 bytes of this digest serve as the wrap nonce, so each nonce is tied
            // to one ephemeral key and one device key.
            const auto wrap_nonce = primitives::sha256(both);
            // Sealing 32 bytes adds a 16-byte tag, hence 48.
            std::array<std::uint8_t, 48> wrapped;
            crypto_aead_chacha20poly1305_ietf_encrypt(wrapped.data(), nullptr, content.data(), 32,
                                                      nullptr, 0, nullptr, wrap_nonce.data(),
                                                      wrap_key.data());
            signed_bytes.insert(signed_bytes.end(), wrapped.begin(), wrapped.end());
            signed_bytes.insert(signed_bytes.end(), eph_pub.begin(), eph_pub.end());
        }
        std::array<std::uint8_t, 64> sig;
        crypto_sign_detached(sig.data(), nullptr, signed_bytes.data(), signed_bytes.size(),
                             sk.data());
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareSealedBoxTo100Devices);

}  // namespace

BENCHMARK_MAIN();
