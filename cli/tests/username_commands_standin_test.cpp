// The username and registration commands as processes against the stand-in People chain, which
// checks the attestation's extrinsic signature, the candidate signature and the registration
// signature before it writes the username and the consumer record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon_test/run.hpp"
#include "quillon_test/text.hpp"
#include "velmora_chain_core/endpoints.hpp"
#include "velmora_test/standin.hpp"

namespace {

using nlohmann::json;
using quillon_test::keys_of;
using quillon_test::lines_of;
using quillon_test::run_quillon;
using velmora_test::StandIn;
namespace fs = std::filesystem;

// The claiming user's phrase; kPhraseB belongs to a second user, used only to try a name the first
// already owns.
const std::string kPhraseA =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kPhraseB =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";

class UsernameCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the process id; the folder is cleared first so leftovers from an earlier
        // process with the same id cannot reach this test.
        dir_ = fs::temp_directory_path() / ("quillon-username-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        // The child's temporary files go under the folder, so TearDown removes them with it.
        options_.env["TMPDIR"] = (dir_ / "tmp").string();
        options_.env[velmora_chain_core::kPaseoPeopleNextRpcVar] = people_.http_url();
        // Three polls keep waits short; the three TAMBERLY settings are removed (a value of none)
        // so the test's own environment cannot change what the commands do.
        options_.env["TAMBERLY_WAIT_RESOLVE_MAX_POLLS"] = "3";
        options_.env["TAMBERLY_DEV_SEED"] = std::nullopt;
        options_.env["TAMBERLY_ATTESTER"] = std::nullopt;
        options_.env["TAMBERLY_ATTESTER_SS58"] = std::nullopt;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the command expecting status 0 and parses standard output; on failure it returns a null
    // document instead of parsing error text. Standard error goes to `err` when given.
    json ok_document(const std::vector<std::string>& args, std::string* err = nullptr) {
        auto r = run_quillon(args, options_);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        if (err) *err = r.err;
        return r.status == 0 ? json::parse(r.out) : json();
    }

    std::string save(const std::string& name, const std::string& text) {
        auto path = (dir_ / name).string();
        std::ofstream(path) << text;
        return path;
    }

    StandIn people_{"people-chain/node.mjs"};
    velmora_test::ProcessOptions options_;
    fs::path dir_;
};

// The attestation's lines and the wait's: candidate, name, submit, hash, wait, confirmation.
void expect_attested(const std::string& err, const std::string& account_hex,
                     const std::string& full) {
    auto lines = lines_of(err);
    // ASSERT here leaves only this helper, so the calling test goes on after a wrong line count.
    ASSERT_EQ(lines.size(), 6u) << err;
    EXPECT_EQ(lines[0], "candidateAccountId=" + account_hex);
    EXPECT_EQ(lines[1], "fullUsername=" + full);
    EXPECT_EQ(lines[2], "submitting PeopleLite.attest via Alice verifier...");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("attest tx_hash=0x[0-9a-f]{64}")))
        << lines[3];
    EXPECT_EQ(lines[4], "waiting for Resources::UsernameOwnerOf[" + full + "] => " + account_hex);
    EXPECT_EQ(lines[5], "registration confirmed after 1 poll(s)");
}

// Claims a name, resolves it both ways, then claims it again as its owner and as another user.
TEST_F(UsernameCommands, ClaimResolveAndClaimAgain) {
    std::string err;
    auto claimed =
        ok_document({"claim-username", "--mnemonic", kPhraseA, "--username", " Alice "}, &err);
    // nlohmann::json keeps members sorted by name, hence this alphabetical order.
    EXPECT_EQ(keys_of(claimed),
              (std::vector<std::string>{"accountIdHex", "fullUsername", "identifierKey",
                                        "preferredDigits", "username"}));
    const std::string full = claimed["fullUsername"];
    const std::string account = claimed["accountIdHex"];
    EXPECT_TRUE(std::regex_match(full, std::regex("alice\\.[0-9]{4}"))) << full;
    EXPECT_EQ(claimed["username"], "alice");
    EXPECT_EQ(full, "alice." + claimed["preferredDigits"].get<std::string>());
    // "0x" and 130 hex digits, that is 65 bytes.
    EXPECT_EQ(claimed["identifierKey"].get<std::string>().size(), 2u + 130u);
    expect_attested(err, account, full);
    // The node counts one accepted attestation.
    EXPECT_EQ(people_.command("accepted"), "accepted 1");

    // full.substr(6) drops "alice.", leaving the four digits; " ALICE.1234" still finds the owner,
    // so resolution trims and lowercases too.
    auto owner = ok_document({"resolve-username", "--username", " ALICE." + full.substr(6)});
    EXPECT_EQ(owner, json({{"accountIdHex", account}, {"username", full}}));
    auto nobody = ok_document({"resolve-username", "--username", "nobody.0000"});
    EXPECT_EQ(nobody, json({{"accountIdHex", nullptr}, {"username", "nobody.0000"}}));

    // The account is given without its "0x" (substr(2)) and is still accepted.
    auto identity = ok_document({"resolve-identity", "--account-id", account.substr(2)});
    EXPECT_EQ(identity["accountIdHex"], account);
    EXPECT_EQ(identity["fullUsername"], full);
    EXPECT_EQ(identity["identifierKey"], claimed["identifierKey"]);
    EXPECT_TRUE(identity["liteUsername"].is_string());
    // A well-formed account with no record: every field but the account is null.
    auto absent = ok_document({"resolve-identity", "--account-id", "0x" + std::string(64, '7')});
    EXPECT_EQ(absent, json({{"accountIdHex", "0x" + std::string(64, '7')},
                            {"fullUsername", nullptr},
                            {"identifierKey", nullptr},
                            {"liteUsername", nullptr}}));
    // "zz" is not hex: status 1 and nothing on standard output.
    auto malformed = run_quillon({"resolve-identity", "--account-id", "zz"}, options_);
    EXPECT_EQ(malformed.status, 1);
    EXPECT_EQ(malformed.out, "");

    // Already ours: printed again without attesting or waiting.
    auto again = ok_document({"claim-username", "--mnemonic", kPhraseA, "--username", full}, &err);
    EXPECT_EQ(again, claimed);
    EXPECT_EQ(err, "");
    // Still one accepted attestation, so claiming again sent nothing.
    EXPECT_EQ(people_.command("accepted"), "accepted 1");

    // Someone else's: refused after the material is built.
    auto taken =
        run_quillon({"claim-username", "--mnemonic", kPhraseB, "--username", full}, options_);
    // Bob's phrase builds other material, so the owned name is refused.
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "Error: username already taken: " + full + "\n");
    EXPECT_EQ(taken.out, "");
}

// Prints a new guest material, attests it, then waits for it again from the saved file.
TEST_F(UsernameCommands, AliceAttestPrintsAFreshMaterialFirst) {
    // --material as the last token has no value: a fresh guest material, printed first.
    auto r = run_quillon({"alice-attest", "--material"}, options_);
    ASSERT_EQ(r.status, 0) << r.err;
    auto material = json::parse(r.out);
    // The printed material has 11 members, its phrase among them.
    EXPECT_EQ(keys_of(material).size(), 11u);
    EXPECT_TRUE(material["mnemonic"].is_string());
    expect_attested(r.err, material["accountIdHex"], material["fullUsername"]);

    // The saved material attests again by file (the node accepts it) and resolves at once.
    auto path = save("material.json", r.out);
    r = run_quillon({"wait-resolve", "--material", path}, options_);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the last line is checked: the confirmation after one poll.
    EXPECT_EQ(lines_of(r.err).back(), "registration confirmed after 1 poll(s)");
}

// The material command only makes a material; its name is never attested, so the wait must give
// up.
TEST_F(UsernameCommands, WaitResolveGivesUp) {
    auto made = run_quillon({"material"}, options_);
    ASSERT_EQ(made.status, 0);
    auto material = json::parse(made.out);
    auto path = save("m.json", made.out);
    const std::string full = material["fullUsername"];

    // "+2" is read as two polls, giving exactly two "not visible" lines before the error.
    options_.env["TAMBERLY_WAIT_RESOLVE_MAX_POLLS"] = "+2";
    auto r = run_quillon({"wait-resolve", "--material", path}, options_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "waiting for Resources::UsernameOwnerOf[" + full + "] => " +
                         material["accountIdHex"].get<std::string>() +
                         "\npoll 1: username owner not visible yet\n"
                         "poll 2: username owner not visible yet\n"
                         "Error: username registration not observed for " +
                         full + " after polling\n");

    // A failed lookup ends the wait at once, after the first sleep.
    people_.command("fault error");
    // With lookups faulted, standard error holds only the waiting line and the error.
    r = run_quillon({"wait-resolve", "--material", path}, options_);
    EXPECT_EQ(r.status, 1);
    auto lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[1].rfind("Error: ", 0), 0u);
}

// Every lookup fails, so no suffix is found; the error must be followed by its cause.
TEST_F(UsernameCommands, ClaimNamesTheLastLookupErrorWhenNoSuffixIsFree) {
    people_.command("fault error");
    people_.command("clear");
    auto r = run_quillon({"claim-username", "--mnemonic", kPhraseA, "--username", "bob"}, options_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err.rfind("Error: unable to reserve an available username suffix\n\nCaused by:\n    ", 0),
        0u)
        << r.err;
    // The reply is "requests " and a JSON list; the text after the first space is parsed.
    auto requests = people_.command("requests");
    auto sent = json::parse(requests.substr(requests.find(' ') + 1));
    // The node logged eight requests before the claim gave up.
    EXPECT_EQ(sent.size(), 8u);
}

}  // namespace
