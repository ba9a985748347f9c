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
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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

// Distinct signed statements with `data_size` bytes of data each (the end-to-end run uses the
// 60-byte corpus), and the hex lines the stand-in pushes.
struct Corpus {
    std::vector<std::vector<std::uint8_t>> statements;
    std::vector<std::string>
        notifications;  // kPerNotification statements each (fewer for big ones)
    std::string file;

    explicit Corpus(std::size_t data_size) {
        std::array<std::uint8_t, 32> mini;
        mini.fill(42);
        auto kp = velmora_sr25519::Keypair::from_mini_secret(mini);
        const enc::Topic topics[1] = {enc::string_to_topic("bench")};
        // About 16 MiB of statement data at most, and no more than kStatements statements.
        const std::size_t count = std::min<std::size_t>(kStatements, (16u << 20) / data_size);
        file =
            (std::filesystem::temp_directory_path() /
             ("bench-subscription-" + std::to_string(getpid()) + "-" + std::to_string(data_size)))
                .string();
        std::ofstream out(file);
        for (std::size_t i = 0; i < count; ++i) {
            std::string data = "statement number " + std::to_string(i) + " of the benchmark ";
            data.resize(data_size, 'x');
            auto bytes = enc::encode_statement_with_dialect(
                false, 1700000000, std::nullopt, std::nullopt, static_cast<std::uint32_t>(i),
                topics, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                kp.public_key(), [&](std::span<const std::uint8_t> payload) {
                    return kp.sign(payload, "substrate");
                });
            out << velmora_text::hex_prefixed(*bytes) << '\n';
            statements.push_back(std::move(*bytes));
        }
        // Notifications stay well below the 16 MiB message limit.
        const std::size_t per =
            std::max<std::size_t>(1, std::min(kPerNotification, (4u << 20) / (2 * data_size)));
        for (std::size_t i = 0; i < statements.size(); i += per) {
            nlohmann::json list = nlohmann::json::array();
            for (std::size_t k = i; k < std::min(i + per, statements.size()); ++k)
                list.push_back(velmora_text::hex_prefixed(statements[k]));
            nlohmann::json n = {
                {"jsonrpc", "2.0"},
                {"method", "statement_statement"},
                {"params",
                 {{"subscription", "s"}, {"result", {{"data", {{"statements", list}}}}}}}};
            notifications.push_back(n.dump());
        }
    }
    ~Corpus() { std::filesystem::remove(file); }
};

const Corpus& corpus(std::size_t data_size) {
    static std::map<std::size_t, std::unique_ptr<Corpus>> made;
    auto& c = made[data_size];
    if (!c) c = std::make_unique<Corpus>(data_size);
    return *c;
}

// The floor: decode and proof check of each statement's bytes, nothing else.
void BM_DecodeAndVerifyAlone(benchmark::State& state) {
    const auto& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& bytes : c.statements) {
            auto s = enc::decode_statement_with_dialect(bytes, false);
            auto ok = velmora_chain::statement_store::verify_statement_proof(bytes, false);
            benchmark::DoNotOptimize(s);
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.statements.size()));
}

// The thread's work on notification texts, without the network: JSON, hex, decode, proof
// check, de-duplication and the hook.
void BM_NotificationHandlingInProcess(benchmark::State& state) {
    const auto& c = corpus(static_cast<std::size_t>(state.range(0)));
    std::size_t delivered = 0;
    client::set_on_statement([&](enc::Statement) { ++delivered; });
    for (auto _ : state) {
        client::NotificationState thread_state;
        for (const auto& text : c.notifications)
            client::handle_notification(text, false, thread_state);
    }
    client::set_on_statement({});
    if (delivered != state.iterations() * c.statements.size())
        state.SkipWithError("statements lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.statements.size()));
}

// Ours and the floor alternate, size by size; scripts/bench repeats the whole run for rounds.
#define VELMORA_SUBSCRIPTION_PAIR(size)                                                          \
    BENCHMARK(BM_DecodeAndVerifyAlone)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(3); \
    BENCHMARK(BM_NotificationHandlingInProcess)                                                  \
        ->Arg(size)                                                                              \
        ->Unit(benchmark::kMillisecond)                                                          \
        ->Iterations(3)
VELMORA_SUBSCRIPTION_PAIR(60);
VELMORA_SUBSCRIPTION_PAIR(1024);
VELMORA_SUBSCRIPTION_PAIR(16384);
VELMORA_SUBSCRIPTION_PAIR(65536);

// End to end: the stand-in pushes the corpus to the running subscription thread.
void BM_SubscriptionThreadFromStandIn(benchmark::State& state) {
    const auto& c = corpus(60);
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
