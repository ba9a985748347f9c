#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "signer_cases.hpp"
#include "statement_store_support.hpp"
#include "subscription.hpp"
#include "velmora_chain/statement_store/client.hpp"
#include "velmora_chain/statement_store/notification.hpp"
#include "velmora_chain/statement_store/proof.hpp"
#include "velmora_chain/statement_store/transport.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_text/hex.hpp"

namespace {

namespace client = velmora_chain::statement_store::client;
namespace transport = velmora_chain::statement_store::transport;
namespace enc = velmora_encoding::statement_store;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ss_test::ScopedEnv;
using velmora_test::StandIn;

fs::path fresh_dir(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("ss-client-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    return dir;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Statements handed to the hook, for a test to wait on.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<enc::Statement> statements;

    Received() {
        client::set_on_statement([this](enc::Statement s) {
            std::lock_guard lock(mutex);
            statements.push_back(std::move(s));
            cv.notify_all();
        });
    }
    ~Received() { client::set_on_statement({}); }
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return statements.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return statements.size();
    }
};

// Points the client at `endpoint`. Subscription threads read the endpoints and the dialect
// while they run, so nothing here is ever restored (changing the environment under a reading
// thread is a data race).
void use_node(const std::string& endpoint, std::optional<std::string> dialect = std::nullopt) {
    transport::set_endpoint_override(std::vector<std::string>{endpoint});
    if (dialect) setenv(transport::kDialectVar, dialect->c_str(), 1);
}

// Every test starts without a key or a subscription thread, whatever ran before it in this
// process.
class Clean : public testing::Test {
  protected:
    void SetUp() override { client::reset(); }
    void TearDown() override { client::reset(); }
};
class ClientUninitialised : public Clean {};
class ClientPeerKey : public Clean {};
class ClientSubmit : public Clean {};
class SubscriptionThread : public Clean {};

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

TEST_F(ClientUninitialised, SignAndSubmitFail) {
    EXPECT_FALSE(client::public_key_bytes());
    EXPECT_EQ(client::sign_payload({}).error(), "statement store not initialized");
    EXPECT_EQ(client::submit("mobile", "t", {}, 0).error(), "statement store not initialized");
}

TEST_F(ClientPeerKey, PersistedPrivatelyAndReloaded) {
    use_node("ws://127.0.0.1:1");
    auto dir = fresh_dir("key") / "nested";
    const auto epoch = client::subscription_epoch();
    ASSERT_TRUE(client::init(dir));
    auto key = read_file(dir / "peer_key");
    ASSERT_EQ(key.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat((dir / "peer_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    const auto first = *client::public_key_bytes();
    EXPECT_EQ(client::subscription_epoch(), epoch + 1);

    ASSERT_TRUE(client::init(dir));
    EXPECT_EQ(*client::public_key_bytes(), first) << "the saved key is loaded again";
    EXPECT_EQ(client::subscription_epoch(), epoch + 2);
    EXPECT_EQ(read_file(dir / "peer_key"), key);

    auto [pub, sig] = *client::sign_payload({});
    EXPECT_EQ(pub, first);
    EXPECT_TRUE(velmora_sr25519::verify(pub, std::span<const std::uint8_t>{}, sig, "substrate"));

    // A file of the wrong size is replaced (with a warning).
    for (std::size_t size : {31u, 33u}) {
        std::ofstream(dir / "peer_key", std::ios::binary) << std::string(size, 'k');
        ss_test::LogCapture log;
        ASSERT_TRUE(client::init(dir));
        EXPECT_TRUE(log.contains("[ss] invalid peer_key file, regenerating"));
        EXPECT_EQ(read_file(dir / "peer_key").size(), 32u);
        EXPECT_NE(*client::public_key_bytes(), first);
    }
}

TEST_F(ClientPeerKey, UnreadableKeyIsNeverOverwrittenAndFailedSaveIsReported) {
    use_node("ws://127.0.0.1:1");
    // A key file that cannot be read (here: a directory in its place) fails the initialisation.
    auto dir = fresh_dir("unreadable");
    fs::create_directories(dir / "peer_key");
    auto r = client::init(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "failed to read peer key " + (dir / "peer_key").string() + ": not a regular file");
    EXPECT_TRUE(fs::is_directory(dir / "peer_key"));
    EXPECT_FALSE(client::public_key_bytes());

    // A FIFO in its place fails at once instead of waiting for a writer, and stays.
    auto fifo = fresh_dir("fifo");
    fs::create_directories(fifo);
    ASSERT_EQ(mkfifo((fifo / "peer_key").c_str(), 0600), 0);
    r = client::init(fifo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "failed to read peer key " + (fifo / "peer_key").string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo / "peer_key"));
    EXPECT_FALSE(client::public_key_bytes());

    // A key directory below a plain file cannot be created: nothing is installed.
    auto blocked = fresh_dir("blocked");
    fs::create_directories(blocked);
    std::ofstream(blocked / "file") << "x";
    ss_test::LogCapture log;
    r = client::init(blocked / "file" / "keys");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to save peer key ")) << r.error();
    EXPECT_TRUE(log.contains("[ss] failed to save peer key: "));
    EXPECT_FALSE(client::public_key_bytes());
}

TEST_F(ClientPeerKey, KeyDirectoryFromHome) {
    EXPECT_EQ(client::resolve_key_dir(fs::path("/x/y")), fs::path("/x/y"));
    {
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path("/tmp/.cobrel"));
    }
    {
        ScopedEnv home("HOME", "");
        EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path(".cobrel"));
    }
    ScopedEnv home("HOME", "/home/q");
    EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path("/home/q/.cobrel"));
}

TEST_F(ClientSubmit, SignsOneTopicStatementInTheExpiryDialect) {
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    use_node(node.url(), "expiry");
    Received received;
    client::init_with_keypair(fresh_dir("submit"), ss_test::keypair(9));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));

    std::vector<std::uint8_t> too_big(65537, 1);
    EXPECT_EQ(client::submit("mobile", "t", too_big, 0).error(),
              "statement data too large (65537 bytes, max 65536)");
    std::vector<std::uint8_t> data = {'h', 'i'};
    ASSERT_TRUE(client::submit("mobile", "room", data, 5));
    ASSERT_TRUE(received.wait_for(1, 10s));
    const auto& s = received.statements[0];
    EXPECT_EQ(s.data, data);
    EXPECT_EQ(s.priority, 5u);
    ASSERT_EQ(s.topics.size(), 1u);
    EXPECT_EQ(s.topics[0], enc::string_to_topic("room"));
    EXPECT_EQ(s.channel, enc::string_to_topic("room"));
    EXPECT_EQ(s.signer, ss_test::keypair(9).public_key());
}

TEST_F(SubscriptionThread, DeliversVerifiedStatementsOnceAndReconnects) {
    StandIn node("statement-store/node.mjs", {"--dialect", "priority"});
    use_node(node.url(), "priority");
    ss_test::LogCapture log;
    Received received;
    client::init_with_keypair(fresh_dir("sub"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));

    auto other = ss_test::keypair(2);
    auto topic = enc::string_to_topic("news");
    auto a = ss_test::signed_statement(other, topic, "a", true);
    ASSERT_TRUE(transport::rpc_submit(a));
    ASSERT_TRUE(received.wait_for(1, 10s));

    // Pushed again beside a forgery, a statement that does not decode and one that is not hex:
    // nothing new is handed on.
    auto forged = ss_test::signed_statement(other, topic, "b", true);
    forged.back() ^= 1;
    node.command("push " + velmora_text::hex_prefixed(a) + " " +
                 velmora_text::hex_prefixed(forged) + " 0x1234 zz");
    ASSERT_TRUE(
        wait_until([&] { return log.contains("dropping statement with invalid proof"); }, 10s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received.size(), 1u) << "duplicate and forgery are not handed on";
    EXPECT_TRUE(log.contains("[ss] decode statement: "));

    // The node drops every subscription: the thread is back within about a second.
    node.command("drop");
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("WS closed by server") || log.contains("WS read: "); }, 10s));
    ASSERT_TRUE(wait_until([&] { return node.command("count").ends_with(" 1"); }, 10s));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(other, topic, "c", true)));
    ASSERT_TRUE(received.wait_for(2, 10s));

    // Killed and restarted on the same port: refused attempts back off, then it subscribes again.
    node.kill();
    ASSERT_TRUE(wait_until([&] { return log.contains("[ss] TCP connect to "); }, 10s));
    EXPECT_FALSE(client::subscription_ready());
    node.restart();
    ASSERT_TRUE(wait_until(client::subscription_ready, 20s));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(other, topic, "d", true)));
    ASSERT_TRUE(received.wait_for(3, 10s));
    EXPECT_EQ(received.statements[2].data, std::vector<std::uint8_t>({'d'}));
    EXPECT_TRUE(log.contains("Retrying in 1s..."));
}

TEST_F(SubscriptionThread, ReinitialisationStopsThePreviousThread) {
    StandIn node("statement-store/node.mjs");
    use_node(node.url());
    ss_test::LogCapture log;
    client::init_with_keypair(fresh_dir("re1"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    const auto epoch = client::subscription_epoch();
    std::array<std::uint8_t, 32> t;
    t.fill(0x22);
    client::init_with_keypair_and_topics(fresh_dir("re2"), ss_test::keypair(2), std::vector{t});
    EXPECT_EQ(client::subscription_epoch(), epoch + 1);
    EXPECT_EQ(client::public_key_bytes(), ss_test::keypair(2).public_key());
    // The old thread unsubscribes within its 5 s read time-out; one subscription remains.
    ASSERT_TRUE(wait_until([&] { return log.contains("[ss] poll loop stopped"); }, 10s));
    // (The count waits for the new thread too, which may still be subscribing.)
    ASSERT_TRUE(wait_until([&] { return node.command("count") == "count 0 1"; }, 10s));
}

TEST_F(SubscriptionThread, SeenSetAndHash) {
    client::SeenStatements seen;
    for (std::uint32_t i = 0; i < 8193; ++i) {
        enc::Statement s;
        s.priority = i;
        ASSERT_TRUE(seen.insert(client::dedup_statement_hash(s)));
    }
    EXPECT_EQ(seen.size(), 4097u);
    enc::Statement oldest;  // priority 0 was trimmed with the older half
    EXPECT_TRUE(seen.insert(client::dedup_statement_hash(oldest)));
    enc::Statement recent;
    recent.priority = 8192;
    EXPECT_FALSE(seen.insert(client::dedup_statement_hash(recent)));

    // Absent optionals hash like zero bytes; any changed field changes the hash.
    enc::Statement a;
    a.data = {1, 2};
    enc::Statement b = a;
    b.channel = std::array<std::uint8_t, 32>{};
    EXPECT_EQ(client::dedup_statement_hash(a), client::dedup_statement_hash(b));
    b.priority = 1;
    EXPECT_NE(client::dedup_statement_hash(a), client::dedup_statement_hash(b));

    // The recorded key: the hash above without a signature proof; else signer and signature
    // decide (the verified signature binds the rest).
    EXPECT_EQ(client::seen_key(a), client::dedup_statement_hash(a));
    a.signer = std::array<std::uint8_t, 32>{};
    a.signature = std::array<std::uint8_t, 64>{};
    b = a;
    b.data = {9};
    EXPECT_EQ(client::seen_key(a), client::seen_key(b));
    EXPECT_NE(client::seen_key(a), client::dedup_statement_hash(a));
    b.signature->at(0) = 1;
    EXPECT_NE(client::seen_key(a), client::seen_key(b));
}

TEST(StatementProof, SignaturesOfBothKindsAreChecked) {
    auto topic = enc::string_to_topic("p");
    auto kp = ss_test::keypair(5);
    for (bool priority : {false, true}) {
        auto good = ss_test::signed_statement(kp, topic, "x", priority);
        EXPECT_TRUE(velmora_chain::statement_store::verify_statement_proof(good, priority));
        auto bad = good;
        bad.back() ^= 1;
        EXPECT_FALSE(velmora_chain::statement_store::verify_statement_proof(bad, priority));
    }
    EXPECT_TRUE(velmora_chain::statement_store::verify_statement_proof(
        ss_test::ed25519_statement(1, topic, "e"), false));
    EXPECT_FALSE(velmora_chain::statement_store::verify_statement_proof(
        ss_test::ed25519_statement(1, topic, "e", true), false));
    // Without a proof there is nothing to check.
    std::vector<std::uint8_t> unsigned_statement = {0x04, 0x02, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(velmora_chain::statement_store::verify_statement_proof(unsigned_statement, false),
              velmora_chain::statement_store::ProofCheck::Unsigned);
}

// Each proof kind and pair, through the decoder and the verified reading: a signer only where
// its signature verified; a forgery is an error.
TEST(StatementProof, SignerOnlyWhenItsSignatureVerified) {
    for (bool priority : {false, true}) {
        for (const auto& c : signer_cases::all(enc::string_to_topic("who"), priority)) {
            auto decoded = enc::decode_statement_with_dialect(c.statement, priority);
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
            auto verified =
                velmora_chain::statement_store::decode_verified_statement(c.statement, priority);
            ASSERT_EQ(verified.has_value(), c.delivered) << c.name;
            if (!c.delivered) continue;
            EXPECT_EQ(decoded->signer, c.signer) << c.name;
            EXPECT_EQ(verified->signer, c.signer) << c.name;
            EXPECT_EQ(verified->signature.has_value(), c.signer.has_value()) << c.name;
            EXPECT_EQ(std::string(verified->data.begin(), verified->data.end()), c.name);
        }
    }
}

TEST_F(SubscriptionThread, HandsOnSignersOnlyWhenTheirSignatureVerified) {
    StandIn node("statement-store/node.mjs", {"--dialect", "expiry"});
    use_node(node.url(), "expiry");
    Received received;
    client::init_with_keypair(fresh_dir("signers"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    const auto cases = signer_cases::all(enc::string_to_topic("who"), false);
    std::string push = "push";
    std::size_t expected = 0;
    for (const auto& c : cases) {
        push += " " + velmora_text::hex_prefixed(c.statement);
        expected += c.delivered;
    }
    node.command(push);
    ASSERT_TRUE(received.wait_for(expected, 10s));
    std::this_thread::sleep_for(300ms);
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.statements.size(), expected);
    for (const auto& c : cases) {
        auto it = std::find_if(received.statements.begin(), received.statements.end(),
                               [&](const enc::Statement& s) {
                                   return std::string(s.data.begin(), s.data.end()) == c.name;
                               });
        ASSERT_EQ(it != received.statements.end(), c.delivered) << c.name;
        if (c.delivered) {
            EXPECT_EQ(it->signer, c.signer) << c.name;
        }
    }
}

// A hook may replace itself (or remove itself) from inside its own call.
TEST_F(SubscriptionThread, HookMayReplaceItself) {
    StandIn node("statement-store/node.mjs");
    use_node(node.url(), "expiry");
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    auto record = [&](const std::string& who, const enc::Statement& s) {
        std::lock_guard lock(mutex);
        std::string entry = who;
        entry.push_back(':');
        entry.append(s.data.begin(), s.data.end());
        seen.push_back(std::move(entry));
        cv.notify_all();
    };
    client::set_on_statement([&](enc::Statement s) {
        record("first", s);
        client::set_on_statement([&](enc::Statement t) { record("second", t); });
    });
    client::init_with_keypair(fresh_dir("reentry"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(client::subscription_ready, 10s));
    auto topic = enc::string_to_topic("hook");
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(ss_test::keypair(2), topic, "a")));
    ASSERT_TRUE(transport::rpc_submit(ss_test::signed_statement(ss_test::keypair(2), topic, "b")));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"first:a", "second:b"}));
    }
    client::set_on_statement({});
}

// A node answering or notifying with 2 MB of nested arrays: an error in the log, the thread
// carries on.
TEST_F(SubscriptionThread, DeeplyNestedJsonIsAnError) {
    StandIn node("statement-store/node.mjs", {"--fault", "deep"});
    use_node(node.url(), "expiry");
    ss_test::LogCapture log;
    Received received;
    client::init_with_keypair(fresh_dir("deep"), ss_test::keypair(1));
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("parse response: JSON nested deeper than 64 levels"); }, 10s));
    node.command("fault deep off");
    ASSERT_TRUE(wait_until(client::subscription_ready, 15s));
    node.command("pushdeep");
    ASSERT_TRUE(wait_until(
        [&] { return log.contains("[ss] non-JSON message: JSON nested deeper than 64 levels"); },
        10s));
    ASSERT_TRUE(transport::rpc_submit(
        ss_test::signed_statement(ss_test::keypair(2), enc::string_to_topic("d"), "after")));
    ASSERT_TRUE(received.wait_for(1, 10s));
}

TEST_F(ClientPeerKey, ExistingDirectoryKeptAndExposedKeyRefused) {
    use_node("ws://127.0.0.1:1");
    // The directory is the user's (it may be /tmp or their home): its mode is never changed, the
    // key file alone is private.
    auto dir = fresh_dir("loose");
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_TRUE(client::init(dir));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777);
    ASSERT_EQ(stat((dir / "peer_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600);

    const auto key = read_file(dir / "peer_key");
    for (mode_t mode : {0644, 0640, 0604, 0620}) {
        client::reset();
        ASSERT_EQ(chmod((dir / "peer_key").c_str(), mode), 0);
        auto r = client::init(dir);
        ASSERT_FALSE(r) << std::oct << mode;
        EXPECT_TRUE(r.error().starts_with("failed to read peer key " + (dir / "peer_key").string() +
                                          ": other users may access it (mode 0"))
            << r.error();
        EXPECT_FALSE(client::public_key_bytes());
        EXPECT_EQ(read_file(dir / "peer_key"), key) << "never replaced";
    }
    ASSERT_EQ(chmod((dir / "peer_key").c_str(), 0600), 0);
    ASSERT_TRUE(client::init(dir));
    if (geteuid() == 0) {
        // Only root can give the file away to show the owner check.
        client::reset();
        ASSERT_EQ(chown((dir / "peer_key").c_str(), 4242, 4242), 0);
        auto r = client::init(dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "failed to read peer key " + (dir / "peer_key").string() +
                                 ": owned by another user (uid 4242)");
    }
}

// The subscription thread's hex reader against the platform's: every digit position of a block
// and of the tail, both cases, and bad characters at each place.
TEST(NotificationHex, AgreesWithThePlatformDecoder) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (int i = 0; i < 37; ++i)
        digits += "0123456789abcdefABCDEF"[i % 22];
    for (std::size_t len = 0; len <= 36; len += 2) {
        const std::string text = "0x" + digits.substr(0, len);
        ASSERT_TRUE(velmora_chain::statement_store::decode_hex_into(text, out)) << text;
        EXPECT_EQ(out, *velmora_text::hex_decode(text)) << text;
        for (std::size_t at = 0; at < len; ++at) {
            for (char bad : {'g', 'G', '/', ':', '@', '`', ' ', '\x80', '\xff', '\0'}) {
                std::string broken = text;
                broken[2 + at] = bad;
                EXPECT_FALSE(velmora_chain::statement_store::decode_hex_into(broken, out))
                    << len << " " << at << " " << int(bad);
                EXPECT_TRUE(out.empty());
            }
        }
    }
    EXPECT_FALSE(velmora_chain::statement_store::decode_hex_into("0xabc", out));
    ASSERT_TRUE(velmora_chain::statement_store::decode_hex_into("ABcd", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xab, 0xcd}));
}

}  // namespace
