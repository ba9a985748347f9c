// A small coverage-guided mutation fuzzer for GCC sanitizer builds, which have no libFuzzer.
// It drives the libFuzzer entry point (LLVMFuzzerTestOneInput, optionally LLVMFuzzerInitialize),
// so every target also builds with clang's -fsanitize=fuzzer, and it reads the libFuzzer options
// CI and README use:
//
//   fuzz_<name> [-max_total_time=S] [-runs=N] [-timeout=S] [-max_len=N] [-seed=N]
//               [-alloc_factor=F] [-artifact_prefix=P] [-create_missing_dirs=1]
//               [corpus dirs or files...]
//
// Directories are corpora (new inputs are written to the first one); with only files, each file
// runs once (to reproduce a crash). A path that does not exist is refused (status 2), unless
// -create_missing_dirs=1 makes it the output corpus (first) or passes it over (later ones). An
// input fails when the sanitizers report, when it runs past -timeout seconds, or when one
// allocation exceeds -alloc_factor times its size (at least kAllocFloor bytes, so that fixed-size
// buffers of tiny inputs pass).
//
// Coverage comes from GCC's -fsanitize-coverage=trace-pc (an edge map with hit-count buckets, as
// AFL keeps it) and trace-cmp (the operands each comparison site saw last, which mutations splice
// into the input); ASan's memcmp/strcmp interceptors report compared byte strings the same way.
// This file itself is built without coverage instrumentation.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
void __sanitizer_set_death_callback(void (*callback)());
void __sanitizer_print_stack_trace();
}

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMapSize = 1 << 16;
constexpr std::size_t kAllocFloor = 1 << 20;
constexpr std::size_t kCmpSlots = 4096;
// Inputs grow up to this size (or the largest seed) unless -max_len says otherwise: large enough
// for the hostile shapes that take some bytes, such as thousands of nested arrays.
constexpr std::size_t kDefaultMaxLen = 1 << 16;
constexpr std::size_t kTextSlots = 512;
constexpr std::size_t kTextMax = 32;

// Coverage state written by the instrumentation callbacks while an input runs.
std::uint8_t g_map[kMapSize];
std::uintptr_t g_prev;
std::atomic<bool> g_running{false};

struct CmpPair {
    std::uint64_t a = 0, b = 0;
    std::uint8_t width = 0;
};
CmpPair g_cmps[kCmpSlots];

struct TextPair {
    std::uint8_t a[kTextMax], b[kTextMax];
    std::uint8_t len = 0;
};
TextPair g_texts[kTextSlots];

std::size_t slot_of(std::uintptr_t pc, std::size_t slots) {
    return static_cast<std::size_t>((pc * 0x9E3779B97F4A7C15ull) >> 40) & (slots - 1);
}

void record_cmp(std::uint64_t a, std::uint64_t b, std::uint8_t width, std::uintptr_t pc) {
    if (a == b || !g_running.load(std::memory_order_relaxed)) return;
    g_cmps[slot_of(pc, kCmpSlots)] = {a, b, width};
}

void record_text(const void* s1, const void* s2, std::size_t n, std::uintptr_t pc) {
    if (n < 2 || !g_running.load(std::memory_order_relaxed)) return;
    auto& t = g_texts[slot_of(pc, kTextSlots)];
    t.len = static_cast<std::uint8_t>(std::min(n, kTextMax));
    std::memcpy(t.a, s1, t.len);
    std::memcpy(t.b, s2, t.len);
}

// The input being run, for the artifact written when the process dies.
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
std::string g_artifact_prefix = "./";
std::size_t g_alloc_limit = 0;
std::size_t g_alloc_factor = 64;
std::atomic<std::int64_t> g_started_ns{0};
double g_timeout_s = 5;
pthread_t g_main_thread;

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

// Only async-signal-safe calls from here on: this runs inside malloc, a signal handler or the
// sanitizer's death path.
void write_str(const char* s) {
    ssize_t ignored = ::write(2, s, std::strlen(s));
    (void)ignored;
}

void save_artifact(const char* kind) {
    if (g_current == nullptr) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s%s-%016llx", g_artifact_prefix.c_str(), kind,
                  static_cast<unsigned long long>(fnv1a(g_current, g_current_size)));
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < g_current_size) {
            ssize_t n = ::write(fd, g_current + done, g_current_size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    char line[4200];
    std::snprintf(line, sizeof line, "fuzz: input of %zu bytes saved to %s\n", g_current_size,
                  path);
    write_str(line);
    g_current = nullptr;
}

void on_death() {
    save_artifact("crash");
}

void on_malloc(const volatile void*, std::size_t size) {
    if (!g_running.load(std::memory_order_relaxed) || size <= g_alloc_limit) return;
    g_running = false;
    char line[256];
    std::snprintf(line, sizeof line,
                  "fuzz: one allocation of %zu bytes for an input of %zu bytes (limit %zu)\n", size,
                  g_current_size, g_alloc_limit);
    write_str(line);
    __sanitizer_print_stack_trace();
    save_artifact("alloc");
    ::_exit(71);
}

// The sanitizer installs hooks only in pairs.
void on_free(const volatile void*) {}

void on_timeout_signal(int) {
    g_running = false;
    char line[128];
    std::snprintf(line, sizeof line, "fuzz: an input of %zu bytes ran past %.1f s\n",
                  g_current_size, g_timeout_s);
    write_str(line);
    __sanitizer_print_stack_trace();
    save_artifact("timeout");
    ::_exit(70);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void watchdog() {
    const auto limit = static_cast<std::int64_t>(g_timeout_s * 1e9);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto started = g_started_ns.load();
        if (started != 0 && now_ns() - started > limit) {
            ::pthread_kill(g_main_thread, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            ::_exit(70);
        }
    }
}

// Runs one input from a heap buffer of exactly its size, so reads past the end are caught.
void run_one(const Bytes& input) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), input.data(), input.size());
    g_current = copy.get();
    g_current_size = input.size();
    g_alloc_limit = std::max(kAllocFloor, input.size() * g_alloc_factor);
    std::memset(g_map, 0, sizeof g_map);
    g_prev = 0;
    g_started_ns = now_ns();
    g_running = true;
    LLVMFuzzerTestOneInput(copy.get(), input.size());
    g_running = false;
    g_started_ns = 0;
    g_current = nullptr;
}

}  // namespace

// Instrumentation callbacks (GCC -fsanitize-coverage=trace-pc,trace-cmp).
extern "C" {

void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t cur = (pc * 0x9E3779B97F4A7C15ull) >> 48;
    auto& hits = g_map[(cur ^ g_prev) & (kMapSize - 1)];
    if (hits != 0xff) ++hits;
    g_prev = cur >> 1;
}

#define VELMORA_FUZZ_CMP(NAME, TYPE, WIDTH)                                                     \
    void NAME(TYPE a, TYPE b) {                                                                 \
        record_cmp(a, b, WIDTH, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))); \
    }
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_cmp1, std::uint8_t, 1)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_cmp2, std::uint16_t, 2)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_cmp4, std::uint32_t, 4)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_cmp8, std::uint64_t, 8)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_const_cmp1, std::uint8_t, 1)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_const_cmp2, std::uint16_t, 2)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_const_cmp4, std::uint32_t, 4)
VELMORA_FUZZ_CMP(__sanitizer_cov_trace_const_cmp8, std::uint64_t, 8)
#undef VELMORA_FUZZ_CMP

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

// cases[0] is the number of case values, cases[1] their width in bits, the values follow.
void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto width = static_cast<std::uint8_t>(cases[1] / 8);
    for (std::uint64_t i = 0; i < cases[0] && i < 16; ++i)
        record_cmp(value, cases[2 + i], width, pc + i);
}

// Called by the sanitizer's interceptors after each comparison of byte strings.
void __sanitizer_weak_hook_memcmp(void* pc, const void* s1, const void* s2, std::size_t n, int) {
    record_text(s1, s2, n, reinterpret_cast<std::uintptr_t>(pc));
}
void __sanitizer_weak_hook_strncmp(void* pc, const char* s1, const char* s2, std::size_t n, int) {
    record_text(s1, s2, std::min({n, std::strlen(s1), std::strlen(s2)}),
                reinterpret_cast<std::uintptr_t>(pc));
}
void __sanitizer_weak_hook_strcmp(void* pc, const char* s1, const char* s2, int) {
    record_text(s1, s2, std::min(std::strlen(s1), std::strlen(s2)),
                reinterpret_cast<std::uintptr_t>(pc));
}

// Defaults for the sanitizers in fuzz binaries: an abort (an uncaught exception included) is a
// failure with an artifact; leaks are not attributed to an input here, so they are left to the
// unit tests' own ASan run.
const char* __asan_default_options() {
    return "handle_abort=1:detect_leaks=0:abort_on_error=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"

namespace {

// AFL's hit-count buckets: a loop that runs 4 instead of 3 times counts as new, 20 instead of 19
// does not.
std::uint8_t bucket(std::uint8_t hits) {
    if (hits <= 3) return static_cast<std::uint8_t>(1u << (hits - 1));
    if (hits <= 7) return 1u << 3;
    if (hits <= 15) return 1u << 4;
    if (hits <= 31) return 1u << 5;
    if (hits <= 127) return 1u << 6;
    return 1u << 7;
}

struct Fuzzer {
    std::vector<Bytes> corpus;
    std::array<std::uint8_t, kMapSize> seen{};
    std::size_t features = 0;
    std::mt19937_64 rng;
    std::size_t max_len = 0;
    std::string out_dir;

    // Folds the last run's map into what was seen; true when it added an edge or a bucket.
    bool fold_coverage() {
        bool fresh = false;
        const auto* words = reinterpret_cast<const std::uint64_t*>(g_map);
        for (std::size_t w = 0; w < kMapSize / 8; ++w) {
            if (words[w] == 0) continue;
            for (std::size_t i = w * 8; i < w * 8 + 8; ++i) {
                if (g_map[i] == 0) continue;
                const std::uint8_t b = bucket(g_map[i]);
                if ((seen[i] & b) == 0) {
                    if (seen[i] == 0) ++features;
                    seen[i] |= b;
                    fresh = true;
                }
            }
        }
        return fresh;
    }

    std::size_t below(std::size_t n) { return n == 0 ? 0 : rng() % n; }

    void save(const Bytes& input) {
        if (out_dir.empty()) return;
        char name[32];
        std::snprintf(name, sizeof name, "/%016llx",
                      static_cast<unsigned long long>(fnv1a(input.data(), input.size())));
        std::ofstream(out_dir + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }

    void overwrite_le(Bytes& in, std::uint64_t value, std::size_t width) {
        if (in.size() < width) return;
        const std::size_t at = below(in.size() - width + 1);
        for (std::size_t i = 0; i < width; ++i)
            in[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // Replaces a little-endian occurrence of one operand of a recorded comparison by the other,
    // or writes the other somewhere when the input does not hold the first.
    void splice_cmp(Bytes& in) {
        const auto& c = g_cmps[below(kCmpSlots)];
        if (c.width == 0 || in.size() < c.width) return;
        const bool swap = rng() & 1;
        const std::uint64_t from = swap ? c.b : c.a;
        std::uint64_t to = swap ? c.a : c.b;
        if (rng() % 4 == 0) to += (rng() & 1) ? 1 : -1;
        std::uint8_t pattern[8];
        for (std::size_t i = 0; i < c.width; ++i)
            pattern[i] = static_cast<std::uint8_t>(from >> (8 * i));
        auto it = std::search(in.begin(), in.end(), pattern, pattern + c.width);
        if (it == in.end()) {
            overwrite_le(in, to, c.width);
            return;
        }
        for (std::size_t i = 0; i < c.width; ++i)
            *(it + static_cast<std::ptrdiff_t>(i)) = static_cast<std::uint8_t>(to >> (8 * i));
    }

    void splice_text(Bytes& in) {
        const auto& t = g_texts[below(kTextSlots)];
        if (t.len == 0) return;
        const bool swap = rng() & 1;
        const std::uint8_t* from = swap ? t.b : t.a;
        const std::uint8_t* to = swap ? t.a : t.b;
        auto it = std::search(in.begin(), in.end(), from, from + t.len);
        if (it != in.end()) {
            std::copy(to, to + t.len, it);
        } else {
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(below(in.size() + 1)), to,
                      to + t.len);
        }
    }

    void mutate_once(Bytes& in) {
        static constexpr std::uint64_t kInteresting[] = {0,
                                                         1,
                                                         2,
                                                         3,
                                                         4,
                                                         0x3f,
                                                         0x40,
                                                         0x7f,
                                                         0x80,
                                                         0xff,
                                                         0x100,
                                                         0x3fff,
                                                         0x4000,
                                                         0x7fff,
                                                         0x8000,
                                                         0xffff,
                                                         0x10000,
                                                         0x3fffffff,
                                                         0x40000000,
                                                         0x7fffffff,
                                                         0x80000000,
                                                         0xffffffff,
                                                         0xffffffffffffffffull,
                                                         0x8000000000000000ull};
        switch (below(12)) {
            case 0:  // flip a bit
                if (!in.empty()) in[below(in.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:  // a random byte
                if (!in.empty()) in[below(in.size())] = static_cast<std::uint8_t>(rng());
                break;
            case 2: {  // insert a few bytes, random or one repeated
                const std::size_t n = 1 + below(rng() % 8 == 0 ? 128 : 4);
                const auto at = static_cast<std::ptrdiff_t>(below(in.size() + 1));
                const auto fill = static_cast<std::uint8_t>(rng());
                Bytes add(n, fill);
                if (rng() & 1) {
                    for (auto& b : add)
                        b = static_cast<std::uint8_t>(rng());
                }
                in.insert(in.begin() + at, add.begin(), add.end());
                break;
            }
            case 3: {  // erase a range
                if (in.empty()) break;
                const std::size_t at = below(in.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - at, 16));
                in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                         in.begin() + static_cast<std::ptrdiff_t>(at + n));
                break;
            }
            case 4: {  // copy a chunk elsewhere within the input
                if (in.size() < 2) break;
                const std::size_t from = below(in.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(in.size() - from, 64));
                Bytes chunk(in.begin() + static_cast<std::ptrdiff_t>(from),
                            in.begin() + static_cast<std::ptrdiff_t>(from + n));
                const auto at = static_cast<std::ptrdiff_t>(below(in.size() + 1));
                if (rng() & 1) {
                    in.insert(in.begin() + at, chunk.begin(), chunk.end());
                } else {
                    const std::size_t room = in.size() - static_cast<std::size_t>(at);
                    std::copy_n(chunk.begin(), std::min(room, chunk.size()), in.begin() + at);
                }
                break;
            }
            case 5: {  // an interesting integer, little-endian
                const std::size_t widths[] = {1, 2, 4, 8};
                overwrite_le(in, kInteresting[below(std::size(kInteresting))], widths[below(4)]);
                break;
            }
            case 6: {  // a small step on one byte
                if (!in.empty()) in[below(in.size())] += static_cast<std::uint8_t>(below(33)) - 16;
                break;
            }
            case 7: {  // splice with another corpus input
                if (corpus.empty()) break;
                const Bytes& other = corpus[below(corpus.size())];
                if (other.empty()) break;
                const std::size_t from = below(other.size());
                const std::size_t n = 1 + below(other.size() - from);
                const std::size_t at = below(in.size() + 1);
                if (rng() & 1) {
                    in.resize(at);
                }
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(std::min(at, in.size())),
                          other.begin() + static_cast<std::ptrdiff_t>(from),
                          other.begin() + static_cast<std::ptrdiff_t>(from + n));
                break;
            }
            case 8:
            case 9:
                splice_cmp(in);
                break;
            case 10:
                splice_text(in);
                break;
            case 11: {  // a printable character (text decoders: hex, Base58, URIs, JSON)
                static constexpr std::string_view kChars =
                    "0123456789abcdefABCDEFxX/+-_.:;,'\"{}[]\\ \n\tnulltruefalse";
                const auto c = static_cast<std::uint8_t>(kChars[below(kChars.size())]);
                if (!in.empty() && (rng() & 1)) {
                    in[below(in.size())] = c;
                } else {
                    in.insert(in.begin() + static_cast<std::ptrdiff_t>(below(in.size() + 1)), c);
                }
                break;
            }
        }
    }

    Bytes mutate(const Bytes& parent) {
        Bytes in = parent;
        const std::size_t rounds = 1 + below(rng() % 4 == 0 ? 8 : 3);
        for (std::size_t i = 0; i < rounds; ++i)
            mutate_once(in);
        if (in.size() > max_len) in.resize(max_len);
        return in;
    }
};

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

void list_dir(const std::string& dir, std::vector<std::string>& files) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            list_dir(path, files);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(path);
        }
    }
    ::closedir(d);
}

bool option(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.size() <= name.size() + 2 || arg.substr(1, name.size()) != name ||
        arg[name.size() + 1] != '=')
        return false;
    value = std::string(arg.substr(name.size() + 2));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double max_total_time = 0;
    std::uint64_t runs = 0;
    std::uint64_t seed = static_cast<std::uint64_t>(now_ns());
    std::size_t max_len = 0;
    std::vector<std::string> dirs, files, missing;
    bool create_missing_dirs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string v;
        if (option(arg, "max_total_time", v)) {
            max_total_time = std::stod(v);
        } else if (option(arg, "runs", v)) {
            runs = std::stoull(v);
        } else if (option(arg, "timeout", v)) {
            g_timeout_s = std::stod(v);
        } else if (option(arg, "max_len", v)) {
            max_len = std::stoull(v);
        } else if (option(arg, "seed", v)) {
            seed = std::stoull(v);
        } else if (option(arg, "alloc_factor", v)) {
            g_alloc_factor = std::stoull(v);
        } else if (option(arg, "artifact_prefix", v)) {
            g_artifact_prefix = v;
        } else if (option(arg, "create_missing_dirs", v)) {
            create_missing_dirs = v == "1";
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
            return 2;
        } else {
            struct stat st {};
            if (::stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
                dirs.emplace_back(argv[i]);
            } else if (::stat(argv[i], &st) == 0) {
                files.emplace_back(argv[i]);
            } else if (create_missing_dirs && dirs.empty() && files.empty()) {
                // The output corpus of a first run.
                ::mkdir(argv[i], 0755);
                dirs.emplace_back(argv[i]);
            } else if (!create_missing_dirs) {
                missing.emplace_back(argv[i]);
            }
            // With -create_missing_dirs=1, a seed folder a target lacks is passed over.
        }
    }
    // A mistyped input would otherwise start an endless fuzzing run into a new folder.
    if (!missing.empty()) {
        for (const auto& path : missing)
            std::fprintf(stderr, "fuzz: %s does not exist\n", path.c_str());
        std::fprintf(stderr,
                     "fuzz: give existing inputs or corpus folders (-create_missing_dirs=1 makes a "
                     "missing output corpus)\n");
        return 2;
    }

    g_main_thread = ::pthread_self();
    ::signal(SIGUSR2, on_timeout_signal);
    __sanitizer_set_death_callback(on_death);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    std::thread(watchdog).detach();
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

    if (dirs.empty()) {
        for (const auto& f : files) {
            Bytes input;
            if (!read_file(f, input)) continue;
            std::fprintf(stderr, "fuzz: running %s (%zu bytes)\n", f.c_str(), input.size());
            run_one(input);
        }
        std::fprintf(stderr, "fuzz: %zu inputs ran\n", files.size());
        return 0;
    }

    Fuzzer fz;
    fz.rng.seed(seed);
    fz.out_dir = dirs.front();
    for (const auto& d : dirs)
        list_dir(d, files);
    std::vector<Bytes> seeds;
    std::size_t largest = 0;
    for (const auto& f : files) {
        Bytes input;
        if (!read_file(f, input)) continue;
        largest = std::max(largest, input.size());
        seeds.push_back(std::move(input));
    }
    std::sort(seeds.begin(), seeds.end(),
              [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
    fz.max_len = max_len != 0 ? max_len : std::max<std::size_t>(kDefaultMaxLen, largest);

    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::uint64_t done = 0;
    for (const auto& s : seeds) {
        run_one(s);
        ++done;
        if (fz.fold_coverage()) fz.corpus.push_back(s);
    }
    if (fz.corpus.empty()) {
        run_one({});
        fz.fold_coverage();
        fz.corpus.emplace_back();
    }
    std::fprintf(stderr, "fuzz: %zu seeds, %zu kept, %zu edges, seed %llu\n", seeds.size(),
                 fz.corpus.size(), fz.features, static_cast<unsigned long long>(seed));

    double next_report = 5;
    while ((runs == 0 || done < runs) && (max_total_time <= 0 || elapsed() < max_total_time)) {
        // Newer inputs are mutated a little more often than old ones.
        std::size_t pick = fz.below(fz.corpus.size());
        if (fz.rng() & 1) pick = std::max(pick, fz.below(fz.corpus.size()));
        Bytes input = fz.mutate(fz.corpus[pick]);
        run_one(input);
        ++done;
        if (fz.fold_coverage()) {
            fz.save(input);
            fz.corpus.push_back(std::move(input));
        }
        if (elapsed() > next_report) {
            std::fprintf(stderr, "fuzz: %llu runs, %zu in corpus, %zu edges, %.0f runs/s\n",
                         static_cast<unsigned long long>(done), fz.corpus.size(), fz.features,
                         static_cast<double>(done) / elapsed());
            next_report += 5;
        }
    }
    std::fprintf(stderr, "fuzz: done, %llu runs in %.1f s, %zu in corpus, %zu edges\n",
                 static_cast<unsigned long long>(done), elapsed(), fz.corpus.size(), fz.features);
    return 0;
}
