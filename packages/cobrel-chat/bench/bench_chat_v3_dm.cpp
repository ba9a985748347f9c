// Direct messages of 1 KiB: the record layer (ratchet step, ChaCha20-Poly1305, Ed25519, dCBOR)
// beside the bare AEAD and Ed25519 work on the same sizes, in one binary and run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <vector>

#include "../tests/v3_support.hpp"
#include "bare_record_work.hpp"
#include "velmora_crypto/v3/engine.hpp"
#include "velmora_crypto/v3/message.hpp"

namespace {

using namespace velmora_crypto;
using velmora_crypto::test::Bytes;

using bench::BareSealSign;
using bench::BareVerifyOpen;
using bench::kText;

using Pair = test::SessionPair;

// A clone of the initiator's session is encrypted with, so the pair's own sessions are left as
// they were; the timed work includes encoding the record.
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

// The engine's path: the same work with the device key expanded once.
void DmEngineEncrypt(benchmark::State& state) {
    // The first session of the engine's session map is used; the engine is expected to hold at
    // least one after the pair is set up.
    Pair p;
    const auto key = p.a.sessions().begin()->first;
    const Bytes text(kText, 'x');
    for (auto _ : state) {
        auto prepared = p.a.encrypt_dm_for_session(key, text, 1, 2);
        benchmark::DoNotOptimize(prepared);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DmEngineEncrypt);

void DmDecrypt(benchmark::State& state) {
    Pair p;
    // Sender and receiver are both clones taken before any encryption, so the receiver's state
    // matches what the sender starts from.
    auto sender = p.initiator().clone();
    auto receiver = p.recipient().clone();
    const Bytes text(kText, 'x');
    std::vector<Bytes> queue;
    std::size_t next = 0;
    for (auto _ : state) {
        // As in the broadcast case, 4096 records are made with timing paused and each is consumed
        // once in order, so only parsing, verification and decryption are timed.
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
        // Verification comes first and decryption is called only on the same record, so a failed
        // verify is reported and decryption is still timed.
        if (!v3::message::verify_dm_message_for_session(receiver, *record, p.alice_key))
            state.SkipWithError("verification failed");
        auto plain = v3::message::decrypt_verified_dm_message(receiver, *record);
        benchmark::DoNotOptimize(plain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DmDecrypt);

// The bare work runs in this binary, so its figures come from the same run as the record layer's.
BENCHMARK(BareSealSign);
BENCHMARK(BareVerifyOpen);

}  // namespace

BENCHMARK_MAIN();
