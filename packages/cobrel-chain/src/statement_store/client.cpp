#include "velmora_chain/statement_store/client.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_io/io.hpp"
#include "velmora_log/log.hpp"
#include "velmora_secret/random.hpp"
#include "velmora_secret/secret.hpp"
#include "velmora_text/format.hpp"
#include "velmora_text/hex.hpp"

namespace velmora_chain::statement_store::client {
namespace {

using velmora_text::fmt;

namespace fs = std::filesystem;
namespace ss = velmora_encoding::statement_store;

struct StoreState {
    fs::path key_dir;
    std::optional<std::vector<Topic>> topic_filter;
    std::shared_ptr<std::atomic<bool>> running;
    velmora_sr25519::Keypair keypair;
};

// Process-wide state lives until the process ends and is never destroyed: detached
// subscription threads may still use it while static destructors run at exit.
std::mutex store_mutex;
std::optional<StoreState>& store = *new std::optional<StoreState>();
std::atomic<std::uint64_t> epoch_counter{0};
std::atomic<bool> ready{false};

std::mutex hook_mutex;
StatementHook& on_statement = *new StatementHook();

using velmora_io::errno_text;

// Creates the missing directories of `dir`, each with mode 0700 (existing ones are left as
// they are).
std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto r = make_private_dirs(dir.parent_path()); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text(errno));
    return {};
}

// Writes the key beside its final name and renames it into place, so that a crash never leaves
// a partial key file; the file is readable and writable by its owner only.
std::expected<void, std::string> save_key(const fs::path& dir, const fs::path& path,
                                          std::span<const std::uint8_t, 32> mini) {
    if (auto r = make_private_dirs(dir); !r) return r;
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(errno_text(errno));
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    if (auto written = velmora_io::write_all(fd, mini); !written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(err));
    }
    return {};
}

enum class KeyRead { Missing, Loaded, WrongSize };

// Reads the key file; a failure other than "not found" is an error.
std::expected<KeyRead, std::string> read_key(const fs::path& path,
                                             velmora_secret::SecretArray<32>& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return KeyRead::Missing;
        return std::unexpected(errno_text(errno));
    }
    velmora_secret::SecretArray<33> buffer;
    // One byte more than a key: a longer file is the wrong size either way.
    auto got = velmora_io::read_full(fd, buffer.span());
    ::close(fd);
    if (!got) return std::unexpected(errno_text(got.error()));
    if (*got != 32) return KeyRead::WrongSize;
    std::memcpy(out.data(), buffer.data(), 32);
    return KeyRead::Loaded;
}

std::uint64_t unix_seconds_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

fs::path resolve_key_dir(const std::optional<fs::path>& given) {
    if (given) return *given;
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fs::path("/tmp") / ".cobrel";
    return fs::path(home) / ".cobrel";
}

std::expected<void, std::string> init(const std::optional<fs::path>& key_dir) {
    return init_with_options(key_dir);
}

std::expected<void, std::string> init_with_options(const std::optional<fs::path>& given) {
    const fs::path dir = resolve_key_dir(given);
    const fs::path path = dir / kPeerKeyFile;
    velmora_secret::SecretArray<32> mini;
    auto read = read_key(path, mini);
    if (!read) {
        // Never replace a key we could not read: it may be perfectly good.
        return std::unexpected(fmt("failed to read peer key {}: {}", path.string(), read.error()));
    }
    std::optional<velmora_sr25519::Keypair> keypair;
    if (*read == KeyRead::Loaded) {
        keypair.emplace(velmora_sr25519::Keypair::from_mini_secret(mini.span()));
        velmora_log::info(kLogTarget, fmt("[ss] loaded peer key from {}", path.string()));
    } else {
        if (*read == KeyRead::WrongSize)
            velmora_log::warn(kLogTarget, "[ss] invalid peer_key file, regenerating");
        velmora_secret::random_bytes(mini.span());
        keypair.emplace(velmora_sr25519::Keypair::from_mini_secret(mini.span()));
        if (auto saved = save_key(dir, path, mini.span()); !saved) {
            velmora_log::warn(kLogTarget, fmt("[ss] failed to save peer key: {}", saved.error()));
            return std::unexpected(
                fmt("failed to save peer key {}: {}", path.string(), saved.error()));
        }
        velmora_log::info(kLogTarget,
                          fmt("[ss] generated and saved new peer key to {}", path.string()));
    }
    velmora_log::info(kLogTarget, "[ss] using persisted peer key");
    init_store_state(dir, std::move(*keypair), std::nullopt);
    return {};
}

void init_with_keypair(const std::optional<fs::path>& key_dir, velmora_sr25519::Keypair keypair) {
    init_with_keypair_and_topics(key_dir, std::move(keypair), std::nullopt);
}

void init_with_keypair_and_topics(const std::optional<fs::path>& key_dir,
                                  velmora_sr25519::Keypair keypair,
                                  std::optional<std::vector<Topic>> topics) {
    auto dir = resolve_key_dir(key_dir);
    velmora_log::info(kLogTarget, "[ss] using caller-provided statement-store keypair");
    init_store_state(std::move(dir), std::move(keypair), std::move(topics));
}

void init_store_state(fs::path key_dir, velmora_sr25519::Keypair keypair,
                      std::optional<std::vector<Topic>> topics) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    ready.store(false);
    const std::uint64_t epoch = epoch_counter.fetch_add(1) + 1;
    const auto pub = keypair.public_key();
    {
        std::lock_guard lock(store_mutex);
        if (store) store->running->store(false);
        store.emplace(StoreState{std::move(key_dir), topics, running, std::move(keypair)});
    }
    try {
        std::thread thread(poll_loop, std::move(topics), running, epoch);
        pthread_setname_np(thread.native_handle(), "ss-subscribe");
        thread.detach();
    } catch (const std::system_error&) {
        velmora_log::error(kLogTarget, "failed to spawn thread");
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    velmora_log::info(kLogTarget, fmt("[ss] statement store initialized (pubkey={}...)",
                                      velmora_text::hex_prefixed(std::span(pub).first(4))));
}

std::optional<std::array<std::uint8_t, 32>> public_key_bytes() {
    std::lock_guard lock(store_mutex);
    if (!store) return std::nullopt;
    return store->keypair.public_key();
}

std::expected<std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 64>>, std::string>
sign_payload(std::span<const std::uint8_t> payload) {
    std::lock_guard lock(store_mutex);
    if (!store) return std::unexpected("statement store not initialized");
    return std::pair{store->keypair.public_key(), store->keypair.sign(payload, "substrate")};
}

std::expected<void, std::string> submit(std::string_view, std::string_view topic_text,
                                        std::span<const std::uint8_t> data,
                                        std::uint32_t priority) {
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard lock(store_mutex);
        if (!store) return std::unexpected("statement store not initialized");
        const Topic topic = ss::string_to_topic(topic_text);
        const std::uint64_t expiry = ((unix_seconds_now() + 3600) << 32) | priority;
        const Topic topics[1] = {topic};
        const auto& kp = store->keypair;
        auto encoded = ss::encode_statement_with_expiry(
            std::nullopt, topic, expiry, topics, data, kp.public_key(),
            [&kp](std::span<const std::uint8_t> payload) { return kp.sign(payload, "substrate"); });
        if (!encoded) return std::unexpected(encoded.error());
        bytes = std::move(*encoded);
    }
    return transport::rpc_submit(bytes);
}

void set_on_statement(StatementHook hook) {
    std::lock_guard lock(hook_mutex);
    on_statement = std::move(hook);
}

std::uint64_t subscription_epoch() {
    return epoch_counter.load();
}
bool subscription_ready() {
    return ready.load();
}

// ---- subscription thread -------------------------------------------------------------------

std::size_t SeenStatements::HashOf::operator()(const Hash& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
}

bool SeenStatements::insert(const Hash& h) {
    if (!set_.insert(h).second) return false;
    order_.push_back(h);
    if (set_.size() > kSeenLimit) {
        const std::size_t drop = order_.size() / 2;
        for (std::size_t i = 0; i < drop; ++i) {
            set_.erase(order_.front());
            order_.pop_front();
        }
    }
    return true;
}

Hash dedup_statement_hash(const Statement& s) {
    crypto_generichash_blake2b_state state;
    crypto_generichash_blake2b_init(&state, nullptr, 0, 32);
    auto put = [&](const void* p, std::size_t n) {
        crypto_generichash_blake2b_update(&state, static_cast<const unsigned char*>(p), n);
    };
    static const std::array<std::uint8_t, 64> zeros{};
    auto put_opt32 = [&](const std::optional<std::array<std::uint8_t, 32>>& v) {
        put(v ? v->data() : zeros.data(), 32);
    };
    auto put_u32 = [&](std::uint32_t v) {
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16),
                                    static_cast<std::uint8_t>(v >> 24)};
        put(le, 4);
    };
    put_opt32(s.signer);
    put(s.signature ? s.signature->data() : zeros.data(), 64);
    put_opt32(s.decryption_key);
    put_opt32(s.channel);
    put_u32(static_cast<std::uint32_t>(s.topics.size()));
    for (const auto& t : s.topics)
        put(t.data(), 32);
    put_u32(s.priority);
    put_u32(static_cast<std::uint32_t>(s.data.size()));
    put(s.data.data(), s.data.size());
    Hash out;
    crypto_generichash_blake2b_final(&state, out.data(), out.size());
    return out;
}

namespace {

// The text shortened to at most `limit` bytes, ending on a character boundary.
std::string_view preview(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

const nlohmann::json* find_statements(const nlohmann::json& message) {
    for (const char* pointer :
         {"/params/result/data/statements", "/params/result/newStatements/statements",
          "/params/result/statements"}) {
        auto ptr = nlohmann::json::json_pointer(pointer);
        if (message.contains(ptr)) {
            const auto& v = message.at(ptr);
            if (v.is_array()) return &v;
        }
    }
    return nullptr;
}

void deliver(Statement statement) {
    std::lock_guard lock(hook_mutex);
    if (!on_statement) return;
    try {
        on_statement(std::move(statement));
    } catch (const std::exception& e) {
        velmora_log::warn(kLogTarget, fmt("[ss] statement hook failed: {}", e.what()));
    } catch (...) {
        velmora_log::warn(kLogTarget, "[ss] statement hook failed");
    }
}

std::size_t handle_parsed(const nlohmann::json& message, std::size_t text_size,
                          bool priority_dialect, SeenStatements& seen) {
    std::string method;
    if (message.is_object()) {
        if (auto it = message.find("method"); it != message.end() && it->is_string())
            method = it->get<std::string>();
    }
    velmora_log::info(kLogTarget,
                      fmt("[ss] notification: method={}, msg_len={}", method, text_size));
    const nlohmann::json* statements = find_statements(message);
    if (statements == nullptr) {
        auto ptr = nlohmann::json::json_pointer("/params/result");
        if (message.contains(ptr)) {
            auto dumped =
                message.at(ptr).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            velmora_log::info(
                kLogTarget,
                fmt("[ss] notification has /params/result but no statements found. Preview: {}",
                    preview(dumped, 500)));
        }
        return 0;
    }
    velmora_log::info(kLogTarget,
                      fmt("[ss] found {} statements in notification", statements->size()));
    std::size_t delivered = 0;
    for (const auto& entry : *statements) {
        if (!entry.is_string()) continue;
        auto bytes = velmora_text::hex_decode(entry.get_ref<const std::string&>());
        if (!bytes) continue;
        auto statement = ss::decode_statement_with_dialect(*bytes, priority_dialect);
        if (!statement) {
            velmora_log::warn(kLogTarget, fmt("[ss] decode statement: {}", statement.error()));
            continue;
        }
        const Hash h = dedup_statement_hash(*statement);
        if (seen.contains(h)) continue;
        // A node relays what others signed: a statement whose proof fails is a forgery (or
        // corrupt) and must not reach the application, nor mark its hash as seen.
        if (auto proof = verify_statement_proof(*bytes, priority_dialect); !proof) {
            velmora_log::warn(kLogTarget,
                              fmt("[ss] dropping statement with invalid proof: {}", proof.error()));
            continue;
        }
        seen.insert(h);
        deliver(std::move(*statement));
        ++delivered;
    }
    return delivered;
}

}  // namespace

std::size_t handle_notification(std::string_view text, bool priority_dialect,
                                SeenStatements& seen) {
    nlohmann::json message;
    try {
        message = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        velmora_log::warn(kLogTarget,
                          fmt("[ss] non-JSON message: {} — {}", e.what(), preview(text, 200)));
        return 0;
    }
    return handle_parsed(message, text.size(), priority_dialect, seen);
}

AttemptOutcome subscribe_loop(const std::atomic<bool>& running, SeenStatements& seen,
                              std::uint64_t epoch,
                              const std::optional<std::vector<Topic>>& topics) {
    using namespace std::chrono_literals;
    using velmora_net::NetError;
    std::string last_failure = "no endpoints configured";
    std::optional<velmora_net::WebSocket> connection;
    std::string endpoint;
    for (const auto& candidate : transport::active_endpoints()) {
        if (!running.load()) return AttemptOutcome{true, {}, false};
        auto ws = velmora_net::WebSocket::connect(candidate, transport::ws_options());
        if (ws) {
            transport::configure_ws_stream_timeouts(*ws, 5s, 10s);
            connection.emplace(std::move(*ws));
            endpoint = candidate;
            break;
        }
        const NetError& e = ws.error();
        auto url = velmora_net::parse_url(candidate);
        const std::string host = url ? url->host : std::string();
        switch (e.kind) {
            case NetError::Kind::InvalidUrl:
                velmora_log::warn(kLogTarget,
                                  fmt("[ss] bad WS URL {}: {}", candidate, e.message()));
                last_failure = "bad WS URL: " + e.message();
                break;
            case NetError::Kind::NoHost:
                velmora_log::warn(kLogTarget, fmt("[ss] no host in endpoint {}", candidate));
                last_failure = "no host in endpoint " + candidate;
                break;
            case NetError::Kind::Resolve:
                velmora_log::warn(kLogTarget,
                                  fmt("[ss] DNS resolve for {}: {}", host, e.message()));
                last_failure = "DNS resolve: " + e.message();
                break;
            case NetError::Kind::NoAddress:
                velmora_log::warn(kLogTarget, fmt("[ss] DNS: no addresses for {}", host));
                last_failure = "DNS: no addresses for " + host;
                break;
            case NetError::Kind::Connect:
                velmora_log::warn(kLogTarget,
                                  fmt("[ss] TCP connect to {}: {}", candidate, e.message()));
                last_failure = "TCP connect: " + e.message();
                break;
            default:
                velmora_log::warn(kLogTarget,
                                  fmt("[ss] WS handshake with {}: {}", candidate, e.message()));
                last_failure = "WS handshake: " + e.message();
                break;
        }
    }
    if (!connection) {
        velmora_log::warn(kLogTarget, "[ss] all statement store endpoints unreachable");
        return AttemptOutcome{false, last_failure, false};
    }
    auto& ws = *connection;
    auto failed = [](std::string text, bool live = false) {
        return AttemptOutcome{false, std::move(text), live};
    };

    velmora_log::info(kLogTarget, fmt("[ss] connected to {}, subscribing...", endpoint));
    nlohmann::json request = {{"id", 1},
                              {"jsonrpc", "2.0"},
                              {"method", "statement_subscribeStatement"},
                              {"params", transport::statement_subscribe_params(topics)}};
    if (auto sent = ws.send_text(request.dump()); !sent)
        return failed("send subscribe: " + sent.error().message());

    std::string subscription_id;
    for (;;) {
        auto msg = ws.read();
        if (!msg) {
            const NetError& e = msg.error();
            if (e.kind == NetError::Kind::Closed)
                return failed("unexpected response: Close(" + velmora_net::debug_text(e.close) +
                              ")");
            if (e.kind == NetError::Kind::TooLarge)
                return failed(transport::check_ws_response_size(e.size).error());
            return failed("read subscribe response: " + e.message());
        }
        if (msg->kind != velmora_net::WsMessage::Kind::Text)
            return failed("unexpected response: " + velmora_net::debug_text(*msg));
        if (auto size = transport::check_ws_response_size(msg->data.size()); !size)
            return failed(size.error());
        nlohmann::json reply;
        try {
            reply = nlohmann::json::parse(msg->data);
        } catch (const nlohmann::json::exception& e) {
            return failed(std::string("parse response: ") + e.what());
        }
        if (reply.is_object() && reply.contains("error")) {
            return failed(
                "subscribe RPC error: " +
                reply["error"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_string()) {
            return failed("no subscription id in response");
        }
        subscription_id = reply["result"].get<std::string>();
        break;
    }
    velmora_log::info(kLogTarget, fmt("[ss] subscribed (id={})", subscription_id));
    const bool live = epoch_counter.load() == epoch;
    if (live) ready.store(true);

    std::uint64_t timeouts = 0;
    const bool dialect = transport::configured_dialect();
    while (running.load()) {
        const auto pings_before = ws.pings_received();
        auto msg = ws.read();
        if (ws.pings_received() != pings_before) {
            timeouts = 0;
            velmora_log::debug(kLogTarget, "[ss] got ping, sending pong");
        }
        if (!msg) {
            const NetError& e = msg.error();
            if (e.kind == NetError::Kind::Timeout) {
                if (timeouts % 12 == 0) {
                    velmora_log::debug(
                        kLogTarget, fmt("[ss] read timeout #{}, still listening...", timeouts + 1));
                }
                ++timeouts;
                continue;
            }
            ready.store(false);
            if (e.kind == NetError::Kind::TooLarge)
                return failed(transport::check_ws_response_size(e.size).error(), live);
            if (e.kind == NetError::Kind::Closed) return failed("WS closed by server", live);
            return failed("WS read: " + e.message(), live);
        }
        if (msg->kind != velmora_net::WsMessage::Kind::Text) {
            velmora_log::debug(kLogTarget,
                               fmt("[ss] got non-text message: {}", velmora_net::debug_text(*msg)));
            continue;
        }
        if (auto size = transport::check_ws_response_size(msg->data.size()); !size) {
            ready.store(false);
            return failed(size.error(), live);
        }
        timeouts = 0;
        handle_notification(msg->data, dialect, seen);
    }
    nlohmann::json unsubscribe = {{"id", 2},
                                  {"jsonrpc", "2.0"},
                                  {"method", "statement_unsubscribeStatement"},
                                  {"params", nlohmann::json::array({subscription_id})}};
    (void)ws.send_text(unsubscribe.dump());
    ws.close();
    return AttemptOutcome{true, {}, false};
}

void poll_loop(std::optional<std::vector<Topic>> topics, std::shared_ptr<std::atomic<bool>> running,
               std::uint64_t epoch) {
    using namespace std::chrono_literals;
    SeenStatements seen;
    std::uint64_t backoff = 1;
    while (running->load()) {
        ready.store(false);
        auto outcome = subscribe_loop(*running, seen, epoch, topics);
        if (outcome.stopped) break;
        const std::uint64_t delay = outcome.live ? 1 : backoff;
        velmora_log::warn(kLogTarget,
                          fmt("[ss] all endpoints failed - last error: {}. Retrying in {}s...",
                              outcome.error, delay));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
        while (running->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(250ms);
        backoff = 2 * std::min<std::uint64_t>(delay, 30);
    }
    velmora_log::info(kLogTarget, "[ss] poll loop stopped");
    ready.store(false);
}

}  // namespace velmora_chain::statement_store::client
