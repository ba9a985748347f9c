// A bad setting ends a command before it sends anything: the message names the setting, and the
// stand-in nodes the command would use saw no connection. Some of these used to fail only after
// the top-up had spent money, or surfaced as a node's refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon_test/chat_peers.hpp"
#include "quillon_test/run.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_test/standin.hpp"

namespace {

using namespace quillon_test;
using velmora_test::StandIn;

constexpr const char* kFaucet =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class BadSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        alice_ = files_.write("alice.json", chat_material(kAlicePhrase, "alice.0001"));
        bob_ = files_.write("bob.json", chat_material(kBobPhrase, "bob.0002"));
        // A file that exists but holds unusable contents, so COBREL_RING_PARAMS is checked with a
        // present bad file as well as with the missing missing.bin.
        files_.write("short-params.bin", "not a reference string");
    }

    // Every node's count of connections and HTTP requests.
    std::string seen() {
        // When nothing has connected this reads "connections 0 / connections 0 / connections 0",
        // the value expected after every case.
        return store_.command("connections") + " / " + people_.command("connections") + " / " +
               coinage_.command("connections");
    }

    // Started with the expiry dialect, which matches the COBREL_STATEMENT_STORE_DIALECT value each
    // case sets before it overrides one setting.
    StandIn store_{"statement-store/node.mjs", {"--dialect", "expiry"}};
    StandIn people_{"people-chain/node.mjs"};
    StandIn coinage_{"coinage-chain/node.mjs", {"--pallet", "on", "--faucet", kFaucet}};
    MaterialFiles files_{"quillon-bad-settings"};
    std::string alice_, bob_;
};

TEST_F(BadSettings, NamedBeforeAnythingIsSent) {
    const std::vector<std::string> pay = {"chat-e2e-v2-payment", "--alice", alice_, "--bob", bob_};
    const std::vector<std::string> chat = {"chat-e2e", "--alice", alice_, "--bob", bob_};
    struct Case {
        std::string setting, value;
        std::vector<std::string> args;
    };
    // Each row gives a setting, a bad value for it and the command that reads it. The dialect and
    // TAMBERLY_DEV_SEED appear under several commands, so each command that reads them is checked.
    const Case cases[] = {
        {"COBREL_STATEMENT_STORE_DIALECT", "foo", chat},
        {"COBREL_STATEMENT_STORE_DIALECT",
         "foo",
         {"submit", "--label", "x", "--key-dir", files_.path("keys")}},
        {"COBREL_STATEMENT_STORE_DIALECT", "foo", pay},
        {"COBREL_RING_DOMAIN", "foo", pay},
        {"COBREL_RING_PARAMS", files_.path("missing.bin"), pay},
        {"COBREL_RING_PARAMS", files_.path("short-params.bin"), pay},
        {"COBREL_RING_THREADS", "0", pay},
        {"COINAGE_RECYCLER_CONTEXT", "too short", pay},
        {"COINAGE_UNLOAD_TOKEN_LABEL", "too short", pay},
        {"COINAGE_WATCH_TIMEOUT_SECS", "5m", pay},
        {"COINAGE_RECOVERY_MAX_INDICES", "0", pay},
        {"COINAGE_RECOVERY_MAX_RECORDS", "-1", pay},
        {"TAMBERLY_DEV_SEED", "zz", {"alice-attest"}},
        {"TAMBERLY_DEV_SEED",
         "00",
         {"claim-username", "--mnemonic", kBobPhrase, "--username", "bob"}},
        {"TAMBERLY_DEV_SEED",
         "zz",
         {"submit", "--label", "x", "--key-dir", files_.path("keys"), "--ensure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + "=" + c.value + " " + c.args[0]);
        velmora_test::ProcessOptions options;
        options.env["COBREL_STATEMENT_STORE_WS_ENDPOINTS"] = store_.url();
        options.env["COBREL_STATEMENT_STORE_DIALECT"] = "expiry";
        options.env[velmora_chain_core::kPaseoPeopleNextRpcVar] = people_.http_url();
        options.env[velmora_chain_core::kPolkadotPeopleRpcVar] = people_.http_url();
        options.env["COINAGE_RPC_URL"] = coinage_.url();
        options.env["FUNDING_RPC_URL"] = coinage_.url();
        options.env["COINAGE_FAUCET_SURI"] = kFaucet;
        options.env["COBREL_RING_DOMAIN"] = "small";
        options.env["TMPDIR"] = files_.path("");
        options.env[c.setting] = c.value;
        auto r = run_quillon(c.args, options);
        // The command exits with 1, prints nothing on standard output and writes an "Error: " line
        // that names the setting. The connection counts then show it stopped before contacting any
        // node.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
        EXPECT_NE(r.err.find(c.setting), std::string::npos) << r.err;
        EXPECT_EQ(seen(), "connections 0 / connections 0 / connections 0");
    }
}

TEST_F(BadSettings, LocalScriptNamesTheDialectBeforeStartingANode) {
    velmora_test::ProcessOptions options;
    // The script runs the built program through QUILLON. It is expected to exit with 2 and print
    // its own one-line message rather than the program's.
    options.env["QUILLON"] = QUILLON_BINARY;
    options.env["COBREL_STATEMENT_STORE_DIALECT"] = "foo";
    options.env["LOCAL_STANDIN_DIR"] = files_.path("nodes");
    auto r = velmora_test::run_process({"bash", VELMORA_SOURCE_ROOT "/scripts/local", "chat-e2e",
                                        "--alice", alice_, "--bob", bob_},
                                       options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "scripts/local: COBREL_STATEMENT_STORE_DIALECT must be priority (or upstream, "
              "upstream-priority) or expiry (or legacy, legacy-expiry, android), not \"foo\"\n");
    // The folder named by LOCAL_STANDIN_DIR does not exist when the script rejects the dialect,
    // and its absence is what shows that no node was started.
    EXPECT_FALSE(std::filesystem::exists(files_.path("nodes"))) << "a node was started";
}

}  // namespace
