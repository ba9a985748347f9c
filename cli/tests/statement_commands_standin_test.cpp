// The statement commands as processes against the stand-in statement-store node (which checks
// every proof with @scure/sr25519) and, for --ensure, the stand-in People chain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/hexutil.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/text.hpp"
#include "velmora_bip39/bip39.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_encoding/statement_store.hpp"
#include "velmora_test/standin.hpp"
#include "velmora_wallet/derive.hpp"

namespace {

using nlohmann::json;
using quillon_test::keys_of;
using quillon_test::lines_of;
using quillon_test::run_quillon;
using velmora_test::StandIn;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;
namespace ss = velmora_encoding::statement_store;

class StatementCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid keeps parallel test binaries apart, and the remove_all clears anything left by
        // an earlier process that had the same pid.
        dir_ = fs::temp_directory_path() / ("quillon-statement-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        // TMPDIR sits inside dir_ so that temp_entries can see the chain-db and wallet-ss
        // directories the commands leave behind, and TearDown removes them with everything else.
        options_.env["TMPDIR"] = (dir_ / "tmp").string();
        options_.env["HOME"] = dir_.string();
        options_.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = node_.url();
        options_.env["COBREL_STATEMENT_STORE_DIALECT"] = "expiry";
        options_.env[velmora_chain_core::kPaseoPeopleNextRpcVar] = people_.http_url();
        options_.env["TAMBERLY_DEV_SEED"] = std::nullopt;
        options_.env["TAMBERLY_ATTESTER"] = std::nullopt;
        options_.env["TAMBERLY_ATTESTER_SS58"] = std::nullopt;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A material made by the material command, saved to a file.
    std::string material_file(json* doc = nullptr) {
        auto r = run_quillon({"material"}, options_);
        EXPECT_EQ(r.status, 0) << r.err;
        // The pre-increment numbers the files from one, material-1.json, material-2.json, so
        // several materials in one test never overwrite each other.
        auto path = (dir_ / ("material-" + std::to_string(++files_) + ".json")).string();
        std::ofstream(path) << r.out;
        // The caller may pass null to get only the path; json::parse throws if the command printed
        // something other than JSON.
        if (doc) *doc = json::parse(r.out);
        return path;
    }

    // The statement the node stored last, decoded, with its data as JSON.
    std::pair<ss::Statement, json> last_statement() {
        auto line = node_.command("last");
        // rfind with position 0 is a prefix test; substr(5) drops "last " but keeps the 0x, which
        // parse_hex_vec is given along with the digits.
        EXPECT_EQ(line.rfind("last 0x", 0), 0u) << line;
        auto bytes = quillon::parse_hex_vec(line.substr(5));
        auto statement = ss::decode_statement_with_dialect(*bytes, false);
        EXPECT_TRUE(statement) << statement.error();
        // The statement data is expected to be JSON text; the parse throws if it is not.
        return {*statement,
                json::parse(std::string(statement->data.begin(), statement->data.end()))};
    }

    std::vector<fs::path> temp_entries(const std::string& prefix) {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
            // Entries are kept when the file name starts with prefix; directory_iterator gives no
            // order, so callers either need just one entry or check the count.
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        }
        return out;
    }

    StandIn node_{"statement-store/node.mjs"};
    StandIn people_{"people-chain/node.mjs"};
    velmora_test::ProcessOptions options_;
    fs::path dir_;
    int files_ = 0;
};

// Matches 0x followed by exactly 64 lowercase hex digits, the form of a 32-byte key.
const std::regex kPubkeyLine("statementStorePubkey=0x[0-9a-f]{64}");

TEST_F(StatementCommands, SubmitSignsWithThePersistedKey) {
    const std::string keys = (dir_ / "keys").string();
    auto r = run_quillon({"submit", "--label", "hello", "--key-dir", keys, "--ensure", "--ensure"},
                         options_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    auto lines = lines_of(r.err);
    // Expected in order: the pubkey line, the allowance banner, the allowance marker and the
    // submit marker.
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], kPubkeyLine)) << lines[0];
    EXPECT_EQ(lines[1], "ensuring statement allowance via Alice/Sudo testnet path...");
    EXPECT_EQ(lines[2], "ALLOWANCE_RESULT=ok");
    EXPECT_TRUE(
        std::regex_match(lines[3], std::regex("SUBMIT_RESULT=ok channel=chat/brisel/hello/[0-9]+")))
        << lines[3];
    EXPECT_EQ(people_.command("accepted"), "accepted 1");  // the Sudo write

    auto [statement, data] = last_statement();
    EXPECT_EQ(keys_of(data),
              (std::vector<std::string>{"label", "statementStorePubkey", "timestampMs", "type"}));
    EXPECT_EQ(data["label"], "hello");
    EXPECT_EQ(data["type"], "marlden");
    EXPECT_EQ("statementStorePubkey=" + data["statementStorePubkey"].get<std::string>(), lines[0]);
    EXPECT_EQ(quillon::hex_prefixed(*statement.signer), data["statementStorePubkey"]);
    EXPECT_EQ(statement.topics.size(), 1u);
    // The topic is hashed from the channel text in the marker, for example
    // "chat/brisel/hello/123", so the printed channel and the stored topic must agree.
    EXPECT_EQ(statement.topics[0], ss::string_to_topic(lines[3].substr(lines[3].find("chat/"))));

    // The key stays in the key directory: a second run signs with the same key.
    EXPECT_TRUE(fs::exists(fs::path(keys) / "peer_key"));
    // Without --ensure the second stderr line reports that no allowance is provisioned, and the
    // pubkey must equal the first run's.
    r = run_quillon({"submit", "--label", "again", "--key-dir", keys}, options_);
    ASSERT_EQ(r.status, 0) << r.err;
    lines = lines_of(r.err);
    EXPECT_EQ(lines[1], "not provisioning statement allowance");
    EXPECT_EQ(lines[0], "statementStorePubkey=" + data["statementStorePubkey"].get<std::string>());

    // Chain-database directories: under $TMPDIR, mode 0700, left behind.
    auto dirs = temp_entries("tarvik-chain-db-");
    ASSERT_FALSE(dirs.empty());
    struct stat st {};
    ASSERT_EQ(::stat(dirs[0].c_str(), &st), 0);
    // The mask drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The key directory a user names may be /tmp, their home or a link to one: it keeps its mode and
// stays a link; only directories that were missing are made, 0700. The key file is private.
TEST_F(StatementCommands, SubmitLeavesTheKeyDirectoryItWasGivenAlone) {
    auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // 07777 keeps the setuid, setgid and sticky bits, so 01777 on the shared directory is
        // compared in full.
        return st.st_mode & 07777;
    };
    const fs::path shared = dir_ / "shared";
    const fs::path open = dir_ / "open";
    fs::create_directories(shared);
    fs::create_directories(open);
    // chmod is needed because create_directories is subject to the umask and could not be relied
    // on for these modes.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    fs::create_directory_symlink(open, dir_ / "link");
    const struct {
        fs::path key_dir;
        fs::path checked;  // the directory whose mode must stay
        mode_t mode;
    } cases[] = {
        {shared, shared, 01777},
        {open, open, 0755},
        {dir_ / "link", open, 0755},
        {dir_ / "new" / "keys", dir_ / "new", 0700},
        {dir_ / "new" / "keys", dir_ / "new" / "keys", 0700},
    };
    for (const auto& c : cases) {
        // Deleting an earlier peer_key makes each run create the key file, so its 0600 mode comes
        // from this run; removing a missing file just returns false.
        fs::remove(c.key_dir / "peer_key");
        auto r = run_quillon({"submit", "--label", "x", "--key-dir", c.key_dir.string()}, options_);
        EXPECT_EQ(r.status, 0) << c.key_dir << r.err;
        EXPECT_EQ(mode_of(c.checked), c.mode) << c.key_dir;
        EXPECT_EQ(mode_of(c.key_dir / "peer_key"), 0600u) << c.key_dir;
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));

    // A FIFO named peer_key fails the run at once; it is neither waited on nor replaced.
    const fs::path fifo_dir = dir_ / "fifo";
    fs::create_directories(fifo_dir);
    ASSERT_EQ(::mkfifo((fifo_dir / "peer_key").c_str(), 0600), 0);
    auto options = options_;
    // A short timeout turns a blocking open of the FIFO into timed_out instead of a hung test.
    options.timeout = std::chrono::seconds(20);
    auto r = run_quillon({"submit", "--label", "x", "--key-dir", fifo_dir.string()}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: failed to read peer key " + (fifo_dir / "peer_key").string() +
                         ": not a regular file\n");
    // The FIFO must still be there, so the command did not replace it with a regular key file.
    EXPECT_TRUE(fs::is_fifo(fifo_dir / "peer_key"));
}

TEST_F(StatementCommands, SubmitReportsRefusalsInItsMarkersAndExitsZero) {
    people_.command("fault refuse");
    node_.command("fault refuse");
    auto r = run_quillon({"submit", "--label", "x", "--key-dir", (dir_ / "k").string(), "--ensure"},
                         options_);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[2].rfind("ALLOWANCE_RESULT=failed error=", 0), 0u) << lines[2];
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex("SUBMIT_RESULT=failed channel=chat/brisel/x/[0-9]+ error=.+")))
        << lines[3];
}

TEST_F(StatementCommands, SubmitWalletSignsWithTheMaterialsWalletKey) {
    json material;
    auto path = material_file(&material);
    // An empty --key-dir counts as no key directory, which the wallet-ss check below confirms.
    auto r = run_quillon({"submit-wallet", "--label", "w", "--material", path, "--key-dir", ""},
                         options_);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "statementSigner=wallet-//wallet");
    EXPECT_EQ(lines[1], "statementStorePubkey=" + material["accountIdHex"].get<std::string>());
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex("SUBMIT_RESULT=ok channel=chat/brisel/w/[0-9]+")));
    auto [statement, data] = last_statement();
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"label", "signer", "statementStorePubkey",
                                                       "timestampMs", "type"}));
    EXPECT_EQ(data["signer"], "wallet-//wallet");
    EXPECT_EQ(quillon::hex_prefixed(*statement.signer), material["accountIdHex"]);
    // The empty --key-dir counted as absent: a new, empty wallet-ss-* directory.
    auto dirs = temp_entries("wallet-ss-");
    // dir_ is fresh, so exactly one wallet-ss-* directory means this run made one new one.
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(fs::is_empty(dirs[0]));

    // A material whose account is the mnemonic's root key: refused here, accepted (and its root
    // key printed) by provision-wallet-statement-allowance.
    auto mnemonic = velmora_bip39::Mnemonic::parse(material["mnemonic"].get<std::string>());
    auto root = velmora_wallet::derive::root_keypair_from_mnemonic(*mnemonic);
    // Swapping in the root public key makes the account disagree with the key derived at //wallet,
    // which submit-wallet rejects.
    material["accountIdHex"] = quillon::hex_prefixed(root.public_key());
    const auto root_path = (dir_ / "root.json").string();
    std::ofstream(root_path) << material.dump();
    r = run_quillon({"submit-wallet", "--label", "w", "--material", root_path}, options_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: derived //wallet pubkey mismatch: derived=0x", 0), 0u) << r.err;

    // Two endpoints, the second with a quote and a backslash, feed the printed endpoint list; only
    // its prefix is asserted below.
    options_.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = "ws://a.invalid, wss://b\"q\\";
    r = run_quillon({"provision-wallet-statement-allowance", "--material", root_path}, options_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[0], "statementSigner=wallet-//wallet");
    EXPECT_EQ(lines[1], "statementStorePubkey=" + material["accountIdHex"].get<std::string>());
    EXPECT_EQ(lines[2].rfind("statementStoreEndpoints=[\"ws://a.invalid\", \"", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3],
              "Error: provision-wallet-statement-allowance requires --features "
              "testnet-provisioning in a debug build");
}

TEST_F(StatementCommands, SecondGenerationStatements) {
    json material;
    auto path = material_file(&material);
    const std::string pubkey_line =
        "statementStorePubkey=" + material["accountIdHex"].get<std::string>();

    auto r = run_quillon({"submit-wallet-v2", "--label", "a/b", "--material", path}, options_);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.err);
    // Expected lines: signer, pubkey, endpoint list, the raw node answer and the result marker.
    ASSERT_EQ(lines.size(), 5u) << r.err;
    EXPECT_EQ(lines[0], "statementSigner=wallet-//wallet");
    EXPECT_EQ(lines[1], pubkey_line);
    EXPECT_EQ(lines[2], "statementStoreEndpoints=[\"" + node_.url() + "\"]");
    EXPECT_EQ(lines[3].rfind("SUBMIT_RAW=", 0), 0u);
    EXPECT_EQ(lines[4], "SUBMIT_RESULT=ok format=v2");
    auto [statement, data] = last_statement();
    EXPECT_EQ(keys_of(data),
              (std::vector<std::string>{"format", "label", "signer", "statementStorePubkey",
                                        "timestampMs", "type"}));
    EXPECT_EQ(data["format"], "v2-ios-android");
    // The label a/b yields both channel and topic, hashed from the label with a /channel and a
    // /topic suffix.
    EXPECT_EQ(statement.channel, ss::string_to_topic("chat/brisel/a/b/channel"));
    ASSERT_EQ(statement.topics.size(), 1u);
    EXPECT_EQ(statement.topics[0], ss::string_to_topic("chat/brisel/a/b/topic"));

    // The facade path in both sign modes: strip-header verifies at the node, full does not.
    for (std::string mode : {"strip-header", "full", ""}) {
        Args args = {"submit-wallet-v2-ffi", "--label", "f", "--material", path};
        if (!mode.empty()) args.insert(args.end(), {"--sign-mode", mode});
        r = run_quillon(args, options_);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string shown = mode.empty() ? "strip-header" : mode;
        lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 5u) << r.err;
        EXPECT_EQ(lines[0], "statementSigner=wallet-//wallet");
        EXPECT_EQ(lines[1], pubkey_line);
        EXPECT_EQ(lines[2], "signMode=" + shown);
        // In full mode the node rejects the proof as badProof and the marker reads failed, yet the
        // exit status stays 0 as asserted above.
        if (shown == "full") {
            EXPECT_EQ(
                lines[3],
                R"(SUBMIT_RAW={"jsonrpc":"2.0","id":1,"result":{"status":"invalid","reason":"badProof"}})")
                << lines[3];
            EXPECT_EQ(lines[4], "SUBMIT_RESULT=failed format=v2-ffi signMode=full");
        } else {
            EXPECT_EQ(lines[4], "SUBMIT_RESULT=ok format=v2-ffi signMode=strip-header") << r.err;
            auto [s, d] = last_statement();
            // Seven data keys, two more than submit-wallet's five, one of them being signMode.
            EXPECT_EQ(keys_of(d).size(), 7u);
            EXPECT_EQ(d["signMode"], "strip-header");
            EXPECT_EQ(quillon::hex_prefixed(*s.signer), material["accountIdHex"]);
        }
    }

    // Mode names match case-sensitively: FULL is echoed on the signMode line and then refused with
    // status 1.
    r = run_quillon(
        {"submit-wallet-v2-ffi", "--label", "f", "--material", path, "--sign-mode", "FULL"},
        options_);
    EXPECT_EQ(r.status, 1);
    lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    EXPECT_EQ(lines[2], "signMode=FULL");
    EXPECT_EQ(lines[3], "Error: unsupported --sign-mode: FULL");

    // No endpoint answers: only the transport_error form, no SUBMIT_RAW line; still status 0.
    node_.command("fault refuse");
    for (std::string command : {"submit-wallet-v2", "submit-wallet-v2-ffi"}) {
        r = run_quillon({command, "--label", "t", "--material", path}, options_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("SUBMIT_RAW="), std::string::npos);
        const std::string format =
            command == "submit-wallet-v2" ? "format=v2" : "format=v2-ffi signMode=strip-header";
        // strip-header shows up in the ffi marker here because no --sign-mode is passed.
        EXPECT_NE(r.err.find("SUBMIT_RESULT=failed " + format + " transport_error="),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
