// scripts/local: each scenario run through the script against its own loopback stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon_test/chat_peers.hpp"
#include "velmora_test/process.hpp"

namespace {

class LocalScript : public ::testing::Test {
  protected:
    void SetUp() override {
        alice_ = files_.write(
            "alice.json", quillon_test::chat_material(quillon_test::kAlicePhrase, "alice.0001"));
        bob_ = files_.write("bob.json",
                            quillon_test::chat_material(quillon_test::kBobPhrase, "bob.0002"));
    }

    velmora_test::ProcessResult local(std::vector<std::string> args) {
        args.insert(args.begin(), {"bash", VELMORA_SOURCE_ROOT "/scripts/local"});
        velmora_test::ProcessOptions options;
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
    for (const auto& c : cases) {
        auto r = local(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.result) << c.args[0];
    }
}

TEST_F(LocalScript, PassesTheCommandsFailureOn) {
    auto r = local({"chat-e2e-v3-identity-selection"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing --peer\n");
    EXPECT_EQ(local({}).status, 2);
}

}  // namespace
