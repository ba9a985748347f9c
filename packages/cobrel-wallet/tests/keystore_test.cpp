/*
 * Checks the paired-session record parser, the loaders over an in-memory credential store, and the
 * Secret Service store's failure paths. Parser cases each start from one good record and apply a
 * single change; the loader test feeds raw entry texts, including deep nesting, through
 * load_paired_data and has_mnemonic. The Secret Service tests point DBUS_SESSION_BUS_ADDRESS at a
 * missing socket or at one that never answers, then check timing and the exact warnings logged.
 * setenv changes last for the rest of the process, so later tests see the last address set.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_log/log.hpp"
#include "velmora_test/log_capture.hpp"
#include "velmora_wallet/keystore.hpp"
#include "velmora_wallet/manager.hpp"

namespace {

namespace keystore = velmora_wallet::keystore;
using nlohmann::json;

// 32 hex digits, upper case included, decode to 16 bytes: first 0x00, last 0xff.
const std::string kSession = "00112233445566778899AABBCCDDEEFF";
// 64 'c' digits decode to 32 bytes of 0xcc.
const std::string kIdentity(64, 'c');
// 130 digits decode to 65 bytes: 0x04 first, then 0xdd throughout.
const std::string kP256 = "04" + std::string(128, 'd');

json good_blob() {
    return {{"address", "5Fpaired"},
            {"session_key", kSession},
            {"identity_pubkey", kIdentity},
            {"p256_pubkey", kP256},
            {"display_name", "Tablet"}};
}

using velmora_test::LogCapture;

TEST(PairedBlob, ParsesOnlyWellFormedRecords) {
    auto session = keystore::parse_paired_blob(good_blob());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->address, "5Fpaired");
    EXPECT_EQ(session->session_key[0], 0x00);
    EXPECT_EQ(session->session_key[15], 0xff);
    EXPECT_EQ(session->identity_pubkey[31], 0xcc);
    EXPECT_EQ(session->p256_pubkey[0], 0x04);
    EXPECT_EQ(session->p256_pubkey[64], 0xdd);
    EXPECT_EQ(session->display_name, "Tablet");

    // display_name is the name expected when the change is accepted; a missing or non-string name
    // gives an empty one.
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        bool accepted;
        std::string display_name = "Tablet";
    };
    // "0x" plus 30 digits is 32 characters, the right length for 16 bytes, so that case is refused
    // only by the prefix check; "0x" plus all 130 p256 digits fails on length instead.
    const std::vector<Case> cases = {
        {"no display name", [](json& j) { j.erase("display_name"); }, true, ""},
        {"display name not a string", [](json& j) { j["display_name"] = 7; }, true, ""},
        {"extra keys",
         [](json& j) {
             // An unknown key with a non-string value is ignored.
             j["extra"] = {1, 2};
         },
         true},
        {"session key of 30 digits", [](json& j) { j["session_key"] = kSession.substr(0, 30); },
         false},
        {"session key of odd length", [](json& j) { j["session_key"] = kSession + "0"; }, false},
        {"session key not hex", [](json& j) { j["session_key"] = "zz" + kSession.substr(2); },
         false},
        {"prefixed session key", [](json& j) { j["session_key"] = "0x" + kSession.substr(2); },
         false},
        {"prefixed p256 key", [](json& j) { j["p256_pubkey"] = "0x" + kP256.substr(2); }, false},
        {"prefixed p256 key of 65 bytes", [](json& j) { j["p256_pubkey"] = "0x" + kP256; }, false},
        {"identity of 31 bytes", [](json& j) { j["identity_pubkey"] = kIdentity.substr(2); },
         false},
        {"identity of 33 bytes", [](json& j) { j["identity_pubkey"] = kIdentity + "00"; }, false},
        {"no address", [](json& j) { j.erase("address"); }, false},
        {"address not a string", [](json& j) { j["address"] = 42; }, false},
        {"session key a number", [](json& j) { j["session_key"] = 5; }, false},
        {"no p256 key", [](json& j) { j.erase("p256_pubkey"); }, false},
        {"not an object", [](json& j) { j = json::array({good_blob()}); }, false},
        {"a string", [](json& j) { j = "text"; }, false},
    };
    for (const auto& c : cases) {
        json blob = good_blob();
        c.change(blob);
        auto parsed = keystore::parse_paired_blob(blob);
        // Each case is named in the failure message, since the loop shares one assertion.
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->display_name, c.display_name) << c.name;
        }
    }
}

TEST(PairedBlob, StoreTextThatIsNotJsonReadsAsNone) {
    keystore::InMemoryCredentialStore store;
    EXPECT_FALSE(keystore::load_paired_data(store));
    store.put(keystore::kService, keystore::kPairedSessionEntry, "{not json");
    EXPECT_FALSE(keystore::load_paired_data(store));
    store.put(keystore::kService, keystore::kPairedSessionEntry, good_blob().dump());
    EXPECT_TRUE(keystore::load_paired_data(store));
    // Nested past the reader's limit, or the record under repeated and unknown keys: read
    // without a tree of the whole entry.
    store.put(keystore::kService, keystore::kPairedSessionEntry,
              std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_FALSE(keystore::load_paired_data(store));
    auto blob = good_blob().dump();
    // Inserted just after the opening brace: an unknown key holding 60 levels of nesting, within
    // the bound, and a numeric "address" ahead of the real one. The entry still loads, so the
    // numeric duplicate does not hide the string address.
    blob.insert(1,
                R"("extra":)" + std::string(60, '[') + std::string(60, ']') + R"(,"address":7,)");
    store.put(keystore::kService, keystore::kPairedSessionEntry, blob);
    EXPECT_TRUE(keystore::load_paired_data(store)) << blob;
    store.remove(keystore::kService, keystore::kPairedSessionEntry);
    EXPECT_FALSE(keystore::load_paired_data(store));
    EXPECT_FALSE(keystore::has_mnemonic(store));
    store.put(keystore::kService, keystore::kMasterMnemonicEntry, "");
    EXPECT_TRUE(keystore::has_mnemonic(store));  // an entry that reads, even empty, exists
}

// With the session bus address pointing nowhere, the desktop store answers "absent" at once.
TEST(SecretService, NoSessionBusReadsAsAbsentAtOnce) {
    // No socket exists at this path, so connecting fails at once and each entry's failure reads
    // "no Secret Service: ...".
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1), 0);
    LogCapture logs;
    auto start = std::chrono::steady_clock::now();
    velmora_wallet::WalletManager wallet;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Well under a second: the worker reports the failure instead of the wait running out.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_FALSE(wallet.has_mnemonic());
    EXPECT_EQ(wallet.source().kind, velmora_wallet::WalletSource::Kind::None);
    // One warning per entry, both from the per-entry failure path rather than from a timeout.
    ASSERT_EQ(logs.lines().size(), 2u);
    for (const auto& line : logs.lines()) {
        EXPECT_EQ(line.rfind("velmora_wallet::keystore|credential store entry ", 0), 0u) << line;
        EXPECT_NE(line.find("treated as absent"), std::string::npos) << line;
    }
}

// A session bus that accepts connections and never answers.
struct SilentBus {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-silent-bus-" + std::to_string(getpid()));
    int fd = -1;

    SilentBus() {
        std::filesystem::create_directories(dir);
        const auto path = (dir / "bus").string();
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path must also hold the terminator, which the zeroed address supplies.
        EXPECT_LT(path.size(), sizeof(addr.sun_path));
        std::copy(path.begin(), path.end(), addr.sun_path);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // Listening but never accepting: the client's connect completes from the backlog, yet no
        // bus reply ever comes, so only the deadline ends the lookup.
        EXPECT_EQ(listen(fd, 4), 0);
        EXPECT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1), 0);
    }
    ~SilentBus() {
        // Afterwards DBUS_SESSION_BUS_ADDRESS still points at the removed path.
        close(fd);
        std::filesystem::remove_all(dir);
    }
};

// The deadline ends the lookup.
TEST(SecretService, SilentBusTimesOut) {
    SilentBus bus;
    LogCapture logs;
    // A 300 ms deadline; the lower bound allows 10 ms of clock slack, and the upper bound covers
    // the return after cancelling.
    keystore::SecretServiceStore store(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.read(keystore::kService, keystore::kMasterMnemonicEntry));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0],
              "velmora_wallet::keystore|credential store lookup of master-mnemonic timed out "
              "after 300 ms; treated as absent");
}

// A wallet reads both of its entries under one deadline, not one deadline each.
TEST(SecretService, WalletAgainstASilentBusWaitsOneDeadline) {
    SilentBus bus;
    LogCapture logs;
    keystore::SecretServiceStore store(std::chrono::milliseconds(1000));
    auto start = std::chrono::steady_clock::now();
    // The injected store reads both entries in one read_many under one deadline, so the single
    // warning lists both names joined with ", ".
    velmora_wallet::WalletManager wallet(store);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(990));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1900));  // two deadlines would be 2000
    EXPECT_FALSE(wallet.has_mnemonic());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0],
              "velmora_wallet::keystore|credential store lookup of master-mnemonic, "
              "paired-session timed out after 1000 ms; treated as absent");
}

}  // namespace
