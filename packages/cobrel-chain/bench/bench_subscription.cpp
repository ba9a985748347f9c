// The subscription thread's throughput: a stand-in node pushes 20,000 distinct signed statements
// to one subscription; statements per second through receive, decode, proof check,
// de-duplication and the hook, beside decode and proof check alone on the same statements.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "subscription.hpp"
#include "velmora_chain/statement_store/client.hpp"
#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

namespace client = velmora_chain::statement_store::client;
namespace transport = velmora_chain::statement_store::transport;
namespace enc = velmora_encoding::statement_store;
using namespace std::chrono_literals;

constexpr std::size_t kStatements = 20000;
constexpr std::size_t kPerNotification = 100;

struct Corpus {
    std::vector<std::vector<std::uint8_t>> statements;
    std::string file;

    Corpus() {
        std::array<std::uint8_t, 32> mini;
        mini.fill(42);
        auto kp = velmora_sr25519::Keypair::from_mini_secret(mini);
        const enc::Topic topics[1] = {enc::string_to_topic("bench")};
        file = (std::filesystem::temp_directory_path() /
                ("bench-subscription-" + std::to_string(getpid())))
                   .string();
        std::ofstream out(file);
        for (std::size_t i = 0; i < kStatements; ++i) {
            std::string data =
                "statement number " + std::to_string(i) + " of the subscription benchmark";
            auto bytes = enc::encode_statement_with_dialect(
                false, 1700000000, std::nullopt, std::nullopt, static_cast<std::uint32_t>(i),
                topics, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                kp.public_key(), [&](std::span<const std::uint8_t> payload) {
                    return kp.sign(payload, "substrate");
                });
            out << velmora_text::hex_prefixed(*bytes) << '\n';
            statements.push_back(std::move(*bytes));
        }
    }
    ~Corpus() { std::filesystem::remove(file); }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

void BM_DecodeAndVerifyAlone(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        for (const auto& bytes : c.statements) {
            auto s = enc::decode_statement_with_dialect(bytes, false);
            auto ok = velmora_chain::statement_store::verify_statement_proof(bytes, false);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStatements));
}
BENCHMARK(BM_DecodeAndVerifyAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// The thread's work on notification texts, without the network.
void BM_NotificationHandlingInProcess(benchmark::State& state) {
    const auto& c = corpus();
    std::vector<std::string> notifications;
    for (std::size_t i = 0; i < c.statements.size(); i += kPerNotification) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t k = i; k < std::min(i + kPerNotification, c.statements.size()); ++k) {
            list.push_back(velmora_text::hex_prefixed(c.statements[k]));
        }
        nlohmann::json n = {
            {"jsonrpc", "2.0"},
            {"method", "statement_statement"},
            {"params", {{"subscription", "s"}, {"result", {{"data", {{"statements", list}}}}}}}};
        notifications.push_back(n.dump());
    }
    std::size_t delivered = 0;
    client::set_on_statement([&](enc::Statement) { ++delivered; });
    for (auto _ : state) {
        client::NotificationState thread_state;
        for (const auto& text : notifications)
            client::handle_notification(text, false, thread_state);
    }
    client::set_on_statement({});
    if (delivered != state.iterations() * kStatements) state.SkipWithError("statements lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStatements));
}
BENCHMARK(BM_NotificationHandlingInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

// End to end: the stand-in pushes the corpus to the running subscription thread.
void BM_SubscriptionThreadFromStandIn(benchmark::State& state) {
    const auto& c = corpus();
    velmora_test::StandIn node("statement-store/node.mjs");
    setenv(transport::kEndpointsVar, node.url().c_str(), 1);
    setenv(transport::kDialectVar, "expiry", 1);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t delivered = 0;
    client::set_on_statement([&](enc::Statement) {
        std::lock_guard lock(mutex);
        if (++delivered == kStatements) cv.notify_all();
    });
    // Process CPU time of the timed part: the subscription thread's work (the main thread only
    // waits), comparable with the CPU time of the benchmarks above even on a busy machine.
    auto process_cpu = [] {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    double cpu_ms = 0;
    std::uint8_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::array<std::uint8_t, 32> mini;
        mini.fill(seed++);
        // A fresh thread (and seen set) per round; wait until it is subscribed.
        client::init_with_keypair(std::nullopt, velmora_sr25519::Keypair::from_mini_secret(mini));
        while (!client::subscription_ready())
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(6s);  // the previous round's thread has unsubscribed by now
        {
            std::lock_guard lock(mutex);
            delivered = 0;
        }
        state.ResumeTiming();
        const double cpu_start = process_cpu();
        node.command("pushfile " + c.file + " " + std::to_string(kPerNotification));
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 300s, [&] { return delivered >= kStatements; })) {
            state.SkipWithError("statements did not all arrive");
            break;
        }
        cpu_ms += process_cpu() - cpu_start;
    }
    state.counters["cpu_ms_per_round"] = cpu_ms / static_cast<double>(state.iterations());
    state.counters["cpu_statements_per_second"] =
        static_cast<double>(kStatements * state.iterations()) / (cpu_ms / 1e3);
    client::set_on_statement({});
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStatements));
}
BENCHMARK(BM_SubscriptionThreadFromStandIn)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
