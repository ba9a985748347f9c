// The material commands run as processes: their documents, the material file reader's errors,
// the attester setting, and an independent recomputation of every key and signature.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/files.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/temp_folder.hpp"
#include "quillon_test/text.hpp"
#include "velmora_chain/registration.hpp"
#include "velmora_encoding/ss58.hpp"
#include "velmora_test/oracle.hpp"
#include "velmora_text/hex.hpp"

namespace {

using nlohmann::json;
using quillon_test::keys_of;
using quillon_test::run_quillon;
using Args = std::vector<std::string>;

const std::string kPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Fixture for tests that run the command as a process; gtest builds a fresh instance per test, so
// each test gets its own temporary folder and its files never meet another test's.
class MaterialCommands : public ::testing::Test {
  protected:
    // Returns the path of the file it wrote, which the tests pass straight to commands as an
    // argument; MaterialFileErrors writes "case.json" again on each case.
    std::string write(const std::string& name, const std::string& content) {
        return folder_.write(name, content);
    }

    // Runs a command that must succeed and returns its document; checks that standard output is
    // exactly the pretty form of it (sorted keys, one newline) and that standard error is empty.
    json document(const Args& args, const velmora_test::ProcessOptions& options = {}) {
        auto r = run_quillon(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // json::parse throws on output that is not JSON, so a command printing anything else ends
        // the test with an exception rather than a failed expectation.
        auto doc = json::parse(r.out);
        // Comparing the raw bytes with the re-rendered document catches key order, spacing or a
        // missing or doubled trailing newline that a parsed comparison would accept.
        EXPECT_EQ(r.out, quillon::pretty_json(doc) + "\n");
        return doc;
    }

    // Every file a test writes lives here, so paths in expected error messages are built from this
    // folder.
    quillon_test::TempFolder folder_{"quillon-material-test"};
};

// Byte count of a "0x"-prefixed hex string, e.g. "0x0102" gives (6 - 2) / 2 = 2; digits are not
// validated and an odd digit count rounds down.
std::size_t hex_bytes(const json& value) {
    std::string text = value.get<std::string>();
    EXPECT_EQ(text.substr(0, 2), "0x");
    return (text.size() - 2) / 2;
}

// Listed in sorted order because the document's object keys come back sorted; these are the
// material keys minus accountIdHex and mnemonic, the two members a payload body drops.
const std::vector<std::string> kPayloadKeys = {
    "candidateAccountId", "candidateSignature", "consumerRegistrationSignature",
    "fullUsername",       "identifierKey",      "preferredDigits",
    "proofOfOwnership",   "ringVrfKey",         "username"};
const std::vector<std::string> kMaterialKeys = {"accountIdHex",
                                                "candidateAccountId",
                                                "candidateSignature",
                                                "consumerRegistrationSignature",
                                                "fullUsername",
                                                "identifierKey",
                                                "mnemonic",
                                                "preferredDigits",
                                                "proofOfOwnership",
                                                "ringVrfKey",
                                                "username"};

// Checks one material document's shape: member names, each hex member's byte length, a twelve-word
// mnemonic, a guest username, and an account address that agrees with the raw account bytes.
void expect_material_shape(const json& doc) {
    EXPECT_EQ(keys_of(doc), kMaterialKeys);
    EXPECT_EQ(hex_bytes(doc["accountIdHex"]), 32u);
    EXPECT_EQ(hex_bytes(doc["identifierKey"]), 65u);
    EXPECT_EQ(hex_bytes(doc["candidateSignature"]), 64u);
    EXPECT_EQ(hex_bytes(doc["ringVrfKey"]), 32u);
    EXPECT_EQ(hex_bytes(doc["proofOfOwnership"]), 96u);
    EXPECT_EQ(hex_bytes(doc["consumerRegistrationSignature"]), 64u);
    std::string mnemonic = doc["mnemonic"];
    // Eleven single spaces means twelve words, provided the phrase has no doubled or edge spaces.
    EXPECT_EQ(std::count(mnemonic.begin(), mnemonic.end(), ' '), 11);
    std::string username = doc["username"], digits = doc["preferredDigits"];
    // "guest" plus four drawn letters makes nine characters.
    EXPECT_EQ(username.size(), 9u);
    EXPECT_EQ(username.substr(0, 5), "guest");
    EXPECT_TRUE(quillon::is_exact_full_username(doc["fullUsername"].get<std::string>()));
    EXPECT_EQ(doc["fullUsername"], username + "." + digits);
    // The 32-byte length was checked above, so the copy fills id exactly.
    auto account = velmora_text::hex_decode(doc["accountIdHex"].get<std::string>().substr(2));
    std::array<std::uint8_t, 32> id{};
    std::copy(account->begin(), account->end(), id.begin());
    // Prefix 42 is the address format the material command is expected to use for
    // candidateAccountId.
    EXPECT_EQ(doc["candidateAccountId"], velmora_encoding::ss58::encode_ss58_address(id, 42));
}

// Hex of the development public key, the attester that verifies the registration signature when no
// attester setting is present.
std::string alice_hex() {
    auto key = velmora_chain::registration::alice_public_key();
    return quillon::hex(*key);
}

// Two runs must draw different phrases; the second also shows that material ignores extra
// arguments and unknown flags.
TEST_F(MaterialCommands, MaterialDocumentsRecomputeIndependently) {
    auto first = document({"material"});
    auto second = document({"material", "ignored", "--x"});
    expect_material_shape(first);
    expect_material_shape(second);
    EXPECT_NE(first["mnemonic"], second["mnemonic"]);

    // The oracle returns one object per material, mapping each check name to a boolean; every
    // boolean must be true.
    auto checks = velmora_test::oracle(
        "material_check", {{"materials", json::array({first, second})}, {"attester", alice_hex()}});
    for (const auto& check : checks) {
        for (auto it = check.begin(); it != check.end(); ++it)
            EXPECT_TRUE(it.value().get<bool>()) << it.key() << " " << check.dump();
    }

    // A signature over anything else fails the same check (the check can fail).
    auto tampered = first;
    // Changing only fullUsername breaks the registration signature but leaves the candidate
    // signature valid, so the latter is not computed over fullUsername.
    tampered["fullUsername"] = "other.0000";
    auto bad = velmora_test::oracle(
        "material_check", {{"materials", json::array({tampered})}, {"attester", alice_hex()}});
    EXPECT_FALSE(bad[0]["consumerRegistrationSignature"].get<bool>());
    EXPECT_TRUE(bad[0]["candidateSignature"].get<bool>());
}

TEST_F(MaterialCommands, AttesterSettingChangesTheRegistrationSignature) {
    // An SS58 address of another key (prefix 0, any prefix is accepted) named by the setting.
    std::array<std::uint8_t, 32> other{};
    // Any fixed 32 bytes will do; the material is checked against this same key below.
    other.fill(7);
    std::string address = velmora_encoding::ss58::encode_ss58_address(other, 0);
    velmora_test::ProcessOptions options;
    // The surrounding spaces show the value is trimmed before it is decoded.
    options.env["TAMBERLY_ATTESTER"] = "  " + address + " ";
    auto doc = document({"material"}, options);
    auto check = velmora_test::oracle(
        "material_check", {{"materials", json::array({doc})}, {"attester", quillon::hex(other)}});
    EXPECT_TRUE(check[0]["consumerRegistrationSignature"].get<bool>());

    // The second variable is read only when the first is unset; a blank first one means the
    // development key.
    options.env["TAMBERLY_ATTESTER"] = "   ";
    options.env["TAMBERLY_ATTESTER_SS58"] = address;
    doc = document({"material"}, options);
    check = velmora_test::oracle("material_check",
                                 {{"materials", json::array({doc})}, {"attester", alice_hex()}});
    EXPECT_TRUE(check[0]["consumerRegistrationSignature"].get<bool>());

    // Removing the first variable from the child's environment is what lets the second one take
    // effect.
    options.env["TAMBERLY_ATTESTER"] = std::nullopt;
    doc = document({"material"}, options);
    check = velmora_test::oracle(
        "material_check", {{"materials", json::array({doc})}, {"attester", quillon::hex(other)}});
    EXPECT_TRUE(check[0]["consumerRegistrationSignature"].get<bool>());

    // An undecodable value fails the command rather than falling back to the development key; only
    // the message prefix is fixed.
    options.env["TAMBERLY_ATTESTER"] = "not-an-address";
    auto r = run_quillon({"material"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: invalid TAMBERLY_ATTESTER SS58 address: ", 0), 0u) << r.err;
}

TEST_F(MaterialCommands, BackendPayloadAndPayloadBody) {
    // backend-payload prints the payload members alone, without the account bytes or the mnemonic.
    auto payload = document({"backend-payload"});
    EXPECT_EQ(keys_of(payload), kPayloadKeys);

    auto material = document({"material"});
    // A stale candidateAccountId in the file has no effect: it is derived from accountIdHex.
    auto stored = material;
    stored["candidateAccountId"] = "5Stale";
    // The trailing "extra" argument is ignored.
    auto body = document({"payload-body", write("m.json", stored.dump()), "extra"});
    // The expected body is the original material less its two private members, so the stale
    // address was replaced by the one derived from accountIdHex.
    auto expected = material;
    expected.erase("accountIdHex");
    expected.erase("mnemonic");
    EXPECT_EQ(body, expected);
}

TEST_F(MaterialCommands, MaterialFileErrors) {
    auto good = document({"material"});
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::string error;  // empty: reads
    };
    // Each case edits a good material; the prefix may be left out entirely, but "0X" is not
    // accepted as a prefix, and "0x" alone reads as an empty value.
    const std::vector<Case> cases = {
        {"no mnemonic, no account", [](json& m) { m.erase("mnemonic"), m.erase("accountIdHex"); },
         "missing string field mnemonic"},
        {"account without prefix",
         [](json& m) { m["accountIdHex"] = m["accountIdHex"].get<std::string>().substr(2); }, ""},
        {"upper-case prefix",
         [](json& m) { m["accountIdHex"] = "0X" + m["accountIdHex"].get<std::string>().substr(2); },
         "invalid digit found in string"},
        {"short account", [](json& m) { m["accountIdHex"] = "0x0102"; },
         "expected 32 bytes, got 2"},
        {"64-byte identifier key",
         [](json& m) { m["identifierKey"] = m["identifierKey"].get<std::string>().substr(0, 130); },
         "expected 65 bytes, got 64"},
        {"odd signature", [](json& m) { m["candidateSignature"] = "0xabc"; },
         "hex string has odd length"},
        {"empty signature", [](json& m) { m["candidateSignature"] = "0x"; }, ""},
        {"numeric username", [](json& m) { m["username"] = 7; }, "missing string field username"},
        {"null digits", [](json& m) { m["preferredDigits"] = nullptr; },
         "missing string field preferredDigits"},
    };
    // Each case rewrites the same file, so the expected error message always names the same path.
    for (const auto& c : cases) {
        json edited = good;
        c.edit(edited);
        const auto path = write("case.json", edited.dump());
        auto r = run_quillon({"payload-body", path});
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << c.name;
            // The error block is "Error: parse <path>", a blank line, "Caused by:", then the
            // reader's message indented four spaces.
            EXPECT_EQ(r.err, "Error: parse " + path + "\n\nCaused by:\n    " + c.error + "\n")
                << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
    // A signature stored as an empty string without a prefix is accepted and printed back as "0x".
    auto empty_signature = good;
    empty_signature["candidateSignature"] = "";
    EXPECT_EQ(
        document({"payload-body", write("e.json", empty_signature.dump())})["candidateSignature"],
        "0x");

    // A top-level array has no members, so the first member the reader looks up, mnemonic, is
    // reported missing.
    const auto array = write("array.json", "[1]");
    const std::vector<std::pair<Args, std::string>> failures = {
        {{"payload-body"}, "Error: missing material path\n"},
        {{"payload-body", array},
         "Error: parse " + array + "\n\nCaused by:\n    missing string field mnemonic\n"},
    };
    for (const auto& [args, err] : failures) {
        auto r = run_quillon(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
    }
    // The operating system's cause for the missing file is not fixed here, so only the prefix up
    // to it is compared.
    auto missing = run_quillon({"payload-body", (folder_.dir() / "absent.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.err.rfind(
            "Error: read " + (folder_.dir() / "absent.json").string() + "\n\nCaused by:\n    ", 0),
        0u)
        << missing.err;
}

// A file named on the command line is hostile: no JSON names the file with the reader's text
// below it (with two materials the user must know which one), and a FIFO, an oversized file or
// a directory is refused at once, never waited on or read whole.
TEST_F(MaterialCommands, NamedFilesBoundedAndNamedInErrors) {
    const auto good = write("good.json", document({"material"}).dump());
    const auto empty = write("empty.json", "");
    const auto garbage = write("garbage.json", "garbage\n");
    // One byte over the input limit, in spaces, so only the size can make it fail.
    const auto big = write("big.json", std::string(quillon::kMaxInputFileBytes + 1, ' '));
    const auto fifo = folder_.path("fifo.json");
    // A FIFO with no writer: a reader that opened it and waited would hang, which the timeout
    // below and the timed_out check catch.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = folder_.dir().string();

    struct Case {
        std::string file;
        std::string head;  // the error block starts with it
        bool whole;        // and is nothing more
    };
    // Parse errors continue with the reader's position and detail, so only their start is fixed;
    // read errors must match in full.
    const std::vector<Case> cases = {
        {empty, "Error: parse " + empty + "\n\nCaused by:\n    parse error at line 1", false},
        {garbage, "Error: parse " + garbage + "\n\nCaused by:\n    parse error at line 1", false},
        {fifo, "Error: read " + fifo + "\n\nCaused by:\n    not a regular file\n", true},
        {big, "Error: read " + big + "\n\nCaused by:\n    file larger than 1048576 bytes\n", true},
        {dir, "Error: read " + dir + "\n\nCaused by:\n    Is a directory\n", true},
    };
    velmora_test::ProcessOptions options;
    // Twenty seconds is well above a normal run, so a timeout means the command waited on the
    // FIFO.
    options.timeout = std::chrono::seconds(20);
    for (const auto& c : cases) {
        // The bad file is given to four commands, in the --bob position for chat-e2e and the
        // --alice position for chat-e2e-v3.
        for (const Args& args : {Args{"payload-body", c.file}, Args{"payload-field", c.file, "f"},
                                 Args{"chat-e2e", "--alice", good, "--bob", c.file, "--label", "x"},
                                 Args{"chat-e2e-v3", "--alice", c.file, "--bob", good}}) {
            auto r = run_quillon(args, options);
            EXPECT_FALSE(r.timed_out) << args[0] << " " << c.file;
            EXPECT_EQ(r.status, 1) << args[0] << " " << c.file;
            EXPECT_EQ(r.out, "");
            if (c.whole) {
                EXPECT_EQ(r.err, c.head) << args[0];
            } else {
                EXPECT_TRUE(r.err.starts_with(c.head)) << args[0] << ": " << r.err;
            }
        }
    }
}

// A material that is not JSON, such as one whose mnemonic a paste split across lines, is placed
// by line and column: no word of it reaches either stream, and a megabyte string gives a short
// error. A byte-order mark from an editor is no fault.
TEST_F(MaterialCommands, ParseErrorsOfAMaterialQuoteNothingOfIt) {
    auto material = document({"material"});
    const std::string good = material.dump();
    // Words no message or path here has; the file is refused before its mnemonic is checked.
    const std::vector<std::string> words = {"zebra", "quartz", "oyster", "walnut",
                                            "vapor", "jungle", "kiwi",   "lizard",
                                            "mango", "nephew", "orbit",  "puzzle"};
    // Builds a material whose mnemonic holds a raw separator after the third word: the placeholder
    // "@" is swapped into the dumped text afterwards because dump would escape a newline or tab;
    // indent -1 means compact output and 2 means pretty output.
    auto with_phrase = [&](const std::string& separator_after_third, int indent) {
        std::string phrase;
        for (std::size_t i = 0; i < words.size(); ++i)
            phrase += (i == 0 ? "" : i == 3 ? separator_after_third : " ") + words[i];
        json edited = material;
        edited["mnemonic"] = "@";
        std::string text = edited.dump(indent);
        text.replace(text.find("\"@\""), 3, "\"" + phrase + "\"");
        return text;
    };
    const std::string split = with_phrase("\n", -1);
    // Offsets start at 0, so a newline at offset 300 gives column 301.
    const auto line_break = split.find('\n');
    // The prefix {"mnemonic":" is 13 characters, so the newline sits at offset 13 + 1,000,000 and
    // is reported at column 1000014.
    const auto huge = write("huge.json", "{\"mnemonic\":\"" + std::string(1000000, 'w') + "\nx\"}");
    const auto good_file = write("good.json", good);
    struct Case {
        std::string file;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {write("split.json", split), "parse error at line 1, column " +
                                         std::to_string(line_break + 1) +
                                         ": control character U+000A inside a string (it must "
                                         "be written as an escape)"},
        {write("pretty.json", with_phrase("\n", 2)), "parse error at line "},
        {write("tab.json", with_phrase("\t", 2)), "parse error at line "},
        {huge,
         "parse error at line 1, column 1000014: control character U+000A inside a string "
         "(it must be written as an escape)"},
    };
    for (const auto& c : cases) {
        for (const Args& args : {Args{"payload-body", c.file},
                                 Args{"chat-e2e", "--alice", c.file, "--bob", good_file}}) {
            auto r = run_quillon(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(
                r.err.starts_with("Error: parse " + c.file + "\n\nCaused by:\n    " + c.cause))
                << r.err;
            // The error stays short even when the rejected string is a megabyte long.
            EXPECT_LT(r.err.size(), 512u);
            for (const auto& word : words)
                EXPECT_EQ(r.err.find(word), std::string::npos) << word << " in " << r.err;
        }
    }
    // A UTF-8 byte-order mark before the JSON is skipped and the material reads normally.
    auto marked = document({"payload-body", write("marked.json", "\xEF\xBB\xBF" + good)});
    EXPECT_EQ(marked["fullUsername"], material["fullUsername"]);
}

TEST(MaterialBuild, SameMnemonicSameKeysAndUsernameRules) {
    // Builds material directly from a phrase and a full username, without a process.
    auto a = quillon::attestation_material_for_mnemonic_and_username(kPhrase, "alice.1234");
    auto b = quillon::attestation_material_for_mnemonic_and_username(
        "legal  winner thank year wave sausage worth useful legal winner thank yellow", "bob.0001");
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    // All keys depend on the phrase alone, so different usernames still give the same keys.
    EXPECT_EQ(a->account_id, b->account_id);
    EXPECT_EQ(a->identifier_key, b->identifier_key);
    EXPECT_EQ(a->ring_vrf_key, b->ring_vrf_key);
    EXPECT_EQ(b->mnemonic, kPhrase);  // canonical text
    EXPECT_EQ(a->username, "alice");
    EXPECT_EQ(a->preferred_digits, "1234");

    // Each rejects the <lowercase-letters>.<4-digits> form in one way: three or five digits, a
    // capital letter, no dot, a space, two dots, no letters, or a letter among the digits.
    for (const char* bad : {"alice.123", "Alice.1234", "alice", "al ice.1234", "a.b.1234", ".1234",
                            "alice.12345", "alice.12a4"}) {
        auto r = quillon::attestation_material_for_mnemonic_and_username(kPhrase, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(),
                  "invalid full username: expected <lowercase-letters>.<4-digits>");
    }
    auto bad_phrase =
        quillon::attestation_material_for_mnemonic_and_username("legal winner thank", "alice.1234");
    EXPECT_FALSE(bad_phrase);
}

TEST(MaterialBuild, GuestNamesFromTheClock) {
    // Clock before the epoch: both seeds fall back to 0 and the mask alone.
    EXPECT_EQ(
        "guest" + quillon::draw_letters(0) + "." + quillon::draw_digits(quillon::digit_seed(0)),
        "guestalto.7337");
    // A fixed clock value must always give the same guest name, since both draws are deterministic
    // in their seed.
    const std::uint64_t at = 1'700'000'000'000ULL;
    EXPECT_EQ(
        "guest" + quillon::draw_letters(at) + "." + quillon::draw_digits(quillon::digit_seed(at)),
        "guestbydh.2392");
}

}  // namespace
