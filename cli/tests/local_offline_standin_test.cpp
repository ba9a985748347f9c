// scripts/local runs every command that needs a node without a network: each run below is in a
// network namespace of its own that has only loopback, and one People chain file carries the
// chain from run to run (a username attested in one run resolves in the next).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon_test/chat_peers.hpp"
#include "quillon_test/run.hpp"
#include "velmora_test/process.hpp"

namespace {

using nlohmann::json;

bool can_unshare() {
    return velmora_test::run_process({"unshare", "-n", "true"}).status == 0;
}

class LocalOffline : public ::testing::Test {
  protected:
    // scripts/local in a fresh network namespace with loopback up and nothing else.
    velmora_test::ProcessResult local(std::vector<std::string> args,
                                      const std::string& phone_material = "") {
        std::vector<std::string> argv{"unshare",
                                      "-n",
                                      "bash",
                                      "-c",
                                      "ip link set lo up && exec bash \"$@\"",
                                      "offline",
                                      VELMORA_SOURCE_ROOT "/scripts/local"};
        argv.insert(argv.end(), args.begin(), args.end());
        velmora_test::ProcessOptions options;
        options.env["QUILLON"] = QUILLON_BINARY;
        options.env["VELMORA_BUILD_DIR"] = VELMORA_BINARY_ROOT;
        options.env["PEOPLE_STANDIN_CHAIN_FILE"] = files_.path("people-chain.json");
        options.env["TMPDIR"] = files_.path("");
        options.env["LOCAL_PHONE_MATERIAL"] = phone_material;
        for (const char* name :
             {"COBREL_STATEMENT_STORE_WS_ENDPOINTS", "COBREL_STATEMENT_STORE_DIALECT",
              "COBREL_PASEO_PEOPLE_NEXT_RPC", "COBREL_POLKADOT_PEOPLE_RPC", "TAMBERLY_DEV_SEED",
              "TAMBERLY_ATTESTER", "TAMBERLY_ATTESTER_SS58", "LOCAL_STANDIN_DIR"})
            options.env[name] = std::nullopt;
        options.timeout = std::chrono::seconds(150);
        return velmora_test::run_process(argv, options);
    }

    quillon_test::MaterialFiles files_{"quillon-local-offline"};
};

TEST_F(LocalOffline, EveryNodeCommandRunsAgainstOneKeptPeopleChain) {
    if (!can_unshare()) GTEST_SKIP() << "unshare -n is not permitted here";
    // Bob: a fresh material (its guest username), later claiming a name of his choice.
    auto made = quillon_test::run_quillon({"material"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto bob = json::parse(made.out);
    const std::string bob_file = files_.write("bob.json", made.out);
    const std::string alice_file = files_.write(
        "alice.json", quillon_test::chat_material(quillon_test::kAlicePhrase, "alice.0001"));
    const std::string account = bob["accountIdHex"];
    const std::string guest = bob["fullUsername"];

    auto r = local({"alice-attest", "--material", bob_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("registration confirmed"), std::string::npos) << r.err;

    r = local({"resolve-username", "--username", guest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), json({{"accountIdHex", account}, {"username", guest}}));

    r = local({"resolve-identity", "--account-id", account});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["fullUsername"], guest);

    r = local({"wait-resolve", "--material", bob_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
              "registration confirmed after 1 poll(s)\n");

    r = local({"claim-username", "--mnemonic", bob["mnemonic"], "--username", "bobby"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string claimed = json::parse(r.out)["fullUsername"];
    EXPECT_TRUE(claimed.starts_with("bobby.")) << claimed;

    r = local({"submit", "--label", "offline", "--key-dir", files_.path("keys"), "--ensure"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ALLOWANCE_RESULT=ok\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SUBMIT_RESULT=ok "), std::string::npos) << r.err;

    // Bob's phone, played by the stand-in phone from his material, answers Alice.
    r = local({"chat-with-username-v2", "--sender", alice_file, "--recipient-username", claimed,
               "--label", "offline"},
              bob_file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("CHAT_V2_INBOUND_TEXT=ok text=\"hello from the stand-in phone\"\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("CHAT_WITH_USERNAME_V2_RESULT=ok\n")) << r.err;
}

}  // namespace
