// scripts/local: each scenario run through the script against its own loopback stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quillon_test/chat_peers.hpp"
#include "velmora_test/process.hpp"

namespace {

// Writes two chat materials into a temporary folder and runs scripts/local through bash with the
// built quillon binary.
class LocalScript : public ::testing::Test {
  protected:
    void SetUp() override {
        alice_ = files_.write(
            "alice.json", quillon_test::chat_material(quillon_test::kAlicePhrase, "alice.0001"));
        bob_ = files_.write("bob.json",
                            quillon_test::chat_material(quillon_test::kBobPhrase, "bob.0002"));
    }

    // The caller's environment is copied first, so the QUILLON assignment and the dialect entry
    // that follow take precedence over any caller entry of the same name. Each run is bounded by a
    // 150-second timeout.
    velmora_test::ProcessResult local(
        std::vector<std::string> args,
        const std::map<std::string, std::optional<std::string>>& env = {}) {
        // The script path goes in front, so tests pass only the script's own arguments.
        args.insert(args.begin(), {"bash", VELMORA_SOURCE_ROOT "/scripts/local"});
        velmora_test::ProcessOptions options;
        options.env = env;
        options.env["QUILLON"] = QUILLON_BINARY;
        options.env["COBREL_STATEMENT_STORE_DIALECT"] = std::nullopt;
        options.timeout = std::chrono::seconds(150);
        return velmora_test::run_process(args, options);
    }

    quillon_test::MaterialFiles files_{"quillon-local-script"};
    std::string alice_, bob_;
};

TEST_F(LocalScript, RunsTheThirdGenerationScenarios) {
    struct Case {
        std::vector<std::string> args;
        std::string result;
    };
    const Case cases[] = {
        {{"chat-e2e-v3", "--alice", alice_, "--bob", bob_}, "CHAT_V3_E2E_RESULT=ok\n"},
        {{"chat-e2e-v3-identity-selection", "--peer", alice_},
         "CHAT_V3_IDENTITY_SELECTION_E2E_RESULT=ok\n"},
        {{"chat-e2e-v3-broadcast", "--alice", alice_, "--bob", bob_},
         "CHAT_V3_BROADCAST_E2E_RESULT=ok\n"},
    };
    // Each scenario must exit 0 and print exactly its one result line on standard output. Standard
    // error is shown only when a check fails.
    for (const auto& c : cases) {
        auto r = local(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.result) << c.args[0];
    }
}

// A command's own argument error passes through the script unchanged with status 1. Calling the
// script with no command gives status 2.
TEST_F(LocalScript, PassesTheCommandsFailureOn) {
    auto r = local({"chat-e2e-v3-identity-selection"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing --peer\n");
    EXPECT_EQ(local({}).status, 2);
}

TEST_F(LocalScript, LinesForTheNodesBeforeTheCommandAndThroughTheFolder) {
    // A refusal of the first statement, asked for before the command: the scenario stops there. The
    // folder keeps each node's output (the acknowledgement) and error log, not its pipe.
    const auto nodes = files_.path("nodes");
    // With LOCAL_STANDIN_DIR set, the node's files stay in that folder. "refuse-after 0" makes the
    // first statement fail, so the run ends with an Error line that follows earlier output.
    auto r =
        local({"--statement-store", "refuse-after 0", "chat-e2e", "--alice", alice_, "--bob", bob_},
              {{"LOCAL_STANDIN_DIR", nodes}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
    std::ostringstream out;
    out << std::ifstream(nodes + "/statement-store.out").rdbuf();
    EXPECT_NE(out.str().find("\nok refuse-after\n"), std::string::npos) << out.str();
    EXPECT_TRUE(std::filesystem::exists(nodes + "/statement-store.err"));
    EXPECT_FALSE(std::filesystem::exists(nodes + "/statement-store.in"));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Script-level problems exit with status 2, a single scripts/local line and empty standard
    // output. These are a line the node rejects, an option for a node the command does not use,
    // and options with no command after them.
    const Case cases[] = {
        {{"--statement-store", "no-such-switch", "chat-e2e", "--alice", alice_, "--bob", bob_},
         2,
         "scripts/local: the statement-store stand-in refused \"no-such-switch\": unknown command "
         "no-such-switch\n"},
        {{"--coinage", "reused", "chat-e2e", "--alice", alice_, "--bob", bob_},
         2,
         "scripts/local: --coinage: the coinage stand-in does not run for chat-e2e\n"},
        {{"--people", "accepted"},
         2,
         "usage: scripts/local [--statement-store|--people|--coinage LINE]... <command> [args]\n"},
    };
    for (const auto& c : cases) {
        auto failed = local(c.args);
        EXPECT_EQ(failed.status, c.status) << c.args[0];
        EXPECT_EQ(failed.err, c.err) << c.args[0];
        EXPECT_EQ(failed.out, "");
    }
}

TEST_F(LocalScript, ANodeThatCannotStartShowsItsErrorInOneLine) {
    // A chain file the People chain cannot write: its own one-line reason, no stack trace.
    const auto missing = files_.path("no-such-folder") + "/people-chain.json";
    // A chain file inside a folder that does not exist makes that node fail at start. The script
    // then exits 1 with its header line, followed by the node's one-line ENOENT reason and no "
    // at " frame line.
    auto r = local({"resolve-username", "--username", "alice.0001"},
                   {{"PEOPLE_STANDIN_CHAIN_FILE", missing}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(
        "scripts/local: the people stand-in did not start; its standard error follows\n"))
        << r.err;
    EXPECT_NE(r.err.find("stand-in: cannot write the chain file " + missing + ": ENOENT"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("    at "), std::string::npos) << r.err;

    // The Coinage chain with a new chain file and a faucet it cannot derive.
    velmora_test::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    auto node = velmora_test::run_process(
        {"node", VELMORA_SOURCE_ROOT "/tests/standin/coinage-chain/node.mjs", "--pallet", "on",
         "--faucet", "x", "--chain-file", files_.path("coinage-chain.json")},
        options);
    EXPECT_EQ(node.status, 1);
    EXPECT_EQ(node.out, "");
    EXPECT_EQ(node.err.substr(0, node.err.find(':')), "stand-in") << node.err;
    EXPECT_NE(node.err.find("--faucet \"x\" is not a secret URI"), std::string::npos) << node.err;
    EXPECT_EQ(std::ranges::count(node.err, '\n'), 1) << node.err;
}

}  // namespace
