// The statement-store client without a node: the peer key file and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "client_fixture.hpp"
#include "statement_store_support.hpp"
#include "velmora_chain/statement_store/client.hpp"

namespace {

namespace client = velmora_chain::statement_store::client;
namespace fs = std::filesystem;
using ss_test::fresh_dir;
using ss_test::read_file;
using ss_test::ScopedEnv;
using ss_test::use_node;

// Both fixtures only derive from ss_test::Clean, so all per-test setup and teardown comes from
// that base; the names just group the tests.
class ClientUninitialised : public ss_test::Clean {};
class ClientPeerKey : public ss_test::Clean {};

// No init has run, so there is no key: public_key_bytes is empty, and signing and submission both
// fail with the same message before any node is contacted.
TEST_F(ClientUninitialised, SignAndSubmitFail) {
    EXPECT_FALSE(client::public_key_bytes());
    EXPECT_EQ(client::sign_payload({}).error(), "statement store not initialized");
    EXPECT_EQ(client::submit("mobile", "t", {}, 0).error(), "statement store not initialized");
}

TEST_F(ClientPeerKey, PersistedPrivatelyAndReloaded) {
    use_node("ws://127.0.0.1:1");
    auto dir = fresh_dir("key") / "nested";
    // The epoch is read before init so the checks below count increments relative to whatever
    // earlier tests left behind.
    const auto epoch = client::subscription_epoch();
    // The directory does not exist yet, so init must create it and the "nested" parent path before
    // writing peer_key.
    ASSERT_TRUE(client::init(dir));
    auto key = read_file(dir / "peer_key");
    ASSERT_EQ(key.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat((dir / "peer_key").c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    const auto first = *client::public_key_bytes();
    // Each successful init advances the epoch by exactly one, whether it generates a key here or
    // loads one below.
    EXPECT_EQ(client::subscription_epoch(), epoch + 1);

    ASSERT_TRUE(client::init(dir));
    EXPECT_EQ(*client::public_key_bytes(), first) << "the saved key is loaded again";
    EXPECT_EQ(client::subscription_epoch(), epoch + 2);
    EXPECT_EQ(read_file(dir / "peer_key"), key);

    // An empty payload is still signed; the pair holds the public key and the signature.
    auto [pub, sig] = *client::sign_payload({});
    EXPECT_EQ(pub, first);
    // The signature verifies under the "substrate" signing context, with the same key that
    // public_key_bytes reports.
    EXPECT_TRUE(velmora_sr25519::verify(pub, std::span<const std::uint8_t>{}, sig, "substrate"));

    // A file of the wrong size is replaced (with a warning).
    for (std::size_t size : {31u, 33u}) {
        // The temporary ofstream truncates the file and is closed at the end of the statement,
        // before init reads it.
        std::ofstream(dir / "peer_key", std::ios::binary) << std::string(size, 'k');
        // The capture is created inside the loop, so each round only sees the log of its own init.
        ss_test::LogCapture log;
        ASSERT_TRUE(client::init(dir));
        EXPECT_TRUE(log.contains("[ss] invalid peer_key file, regenerating"));
        EXPECT_EQ(read_file(dir / "peer_key").size(), 32u);
        // The new key is compared with the first one, not with the previous round's key.
        EXPECT_NE(*client::public_key_bytes(), first);
    }
}

TEST_F(ClientPeerKey, UnreadableKeyIsNeverOverwrittenAndFailedSaveIsReported) {
    use_node("ws://127.0.0.1:1");
    // A key file that cannot be read (here: a directory in its place) fails the initialisation.
    auto dir = fresh_dir("unreadable");
    // The key path exists but is a directory, so it is not a regular file.
    fs::create_directories(dir / "peer_key");
    auto r = client::init(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "failed to read peer key " + (dir / "peer_key").string() + ": not a regular file");
    // The refused entry is left in place; init neither removes nor replaces it.
    EXPECT_TRUE(fs::is_directory(dir / "peer_key"));
    EXPECT_FALSE(client::public_key_bytes());

    // A FIFO in its place fails at once instead of waiting for a writer, and stays.
    auto fifo = fresh_dir("fifo");
    fs::create_directories(fifo);
    // Opening a FIFO for reading with no writer would block, so the test would hang if init opened
    // the path before checking its type.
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
    // blocked/file is a regular file, so no directory can be created below it, and the failure
    // comes from the save step.
    r = client::init(blocked / "file" / "keys");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to save peer key ")) << r.error();
    EXPECT_TRUE(log.contains("[ss] failed to save peer key: "));
    // A failed save leaves no key installed, although one was generated.
    EXPECT_FALSE(client::public_key_bytes());
}

TEST_F(ClientPeerKey, KeyDirectoryFromHome) {
    // An explicit directory is returned unchanged, whatever HOME holds.
    EXPECT_EQ(client::resolve_key_dir(fs::path("/x/y")), fs::path("/x/y"));
    {
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path("/tmp/.cobrel"));
    }
    {
        ScopedEnv home("HOME", "");
        // An empty HOME gives the relative path ".cobrel", not "/.cobrel".
        EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path(".cobrel"));
    }
    // This ScopedEnv lives until the end of the test.
    ScopedEnv home("HOME", "/home/q");
    EXPECT_EQ(client::resolve_key_dir(std::nullopt), fs::path("/home/q/.cobrel"));
}

TEST_F(ClientPeerKey, ExistingDirectoryKeptAndExposedKeyRefused) {
    use_node("ws://127.0.0.1:1");
    // The directory is the user's (it may be /tmp or their home): its mode is never changed, the
    // key file alone is private.
    auto dir = fresh_dir("loose");
    fs::create_directories(dir);
    // 01777 sets the sticky bit as well, which is why the check below masks with 07777 and not
    // 0777.
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_TRUE(client::init(dir));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777);
    ASSERT_EQ(stat((dir / "peer_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600);

    const auto key = read_file(dir / "peer_key");
    // Each mode grants group or other one read or write bit; every one of them must be refused.
    for (mode_t mode : {0644, 0640, 0604, 0620}) {
        // reset drops the key from the previous init, so the check on public_key_bytes below
        // judges this init alone.
        client::reset();
        ASSERT_EQ(chmod((dir / "peer_key").c_str(), mode), 0);
        auto r = client::init(dir);
        ASSERT_FALSE(r) << std::oct << mode;
        // starts_with, because the octal mode digits follow in the message.
        EXPECT_TRUE(r.error().starts_with("failed to read peer key " + (dir / "peer_key").string() +
                                          ": other users may access it (mode 0"))
            << r.error();
        EXPECT_FALSE(client::public_key_bytes());
        EXPECT_EQ(read_file(dir / "peer_key"), key) << "never replaced";
    }
    ASSERT_EQ(chmod((dir / "peer_key").c_str(), 0600), 0);
    // With 0600 restored, the same file loads again, so the refusals were caused by the mode
    // alone.
    ASSERT_TRUE(client::init(dir));
    // Only root may chown a file to another uid; other runs skip the owner check.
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

}  // namespace
