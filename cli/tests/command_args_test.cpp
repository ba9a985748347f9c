// Argument errors of the username and statement commands, and the claim's name checks, all of
// which end the process before any node is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/username.hpp"
#include "quillon_test/run.hpp"

namespace {

using quillon_test::run_quillon;
using Args = std::vector<std::string>;

// Each case runs the built binary and expects exit status 1, the message as the whole of standard
// error and nothing on standard output, so a change in wording, in which check runs first, or any
// output printed before the argument checks fails here.
TEST(CommandArgs, MissingAndUnexpectedTexts) {
    // An empty value, or a value flag given as the last token, counts as missing. A flag that
    // belongs to another command, such as --label or --sign-mode, is rejected as unexpected by a
    // command that does not declare it.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"submit"}, "missing --label"},
        {{"submit", "--key-dir", "k", "--label"}, "missing --label"},
        {{"submit", "--label", "x"}, "missing --key-dir"},
        {{"submit", "--label", "x", "--key-dir", ""}, "missing --key-dir"},
        {{"submit", "--label", "x", "--bogus", "--key-dir"}, "unexpected submit arg: --bogus"},
        {{"submit", "stray"}, "unexpected submit arg: stray"},
        {{"submit-wallet"}, "missing --label"},
        {{"submit-wallet", "--label", "x"}, "missing --material"},
        {{"submit-wallet", "--ensure"}, "unexpected submit-wallet arg: --ensure"},
        {{"provision-wallet-statement-allowance"}, "missing --material"},
        {{"provision-wallet-statement-allowance", "--label", "x"},
         "unexpected provision-wallet-statement-allowance arg: --label"},
        {{"submit-wallet-v2"}, "missing --label"},
        {{"submit-wallet-v2", "--label", "x"}, "missing --material"},
        {{"submit-wallet-v2", "--sign-mode", "full"},
         "unexpected submit-wallet-v2 arg: --sign-mode"},
        {{"submit-wallet-v2-ffi"}, "missing --label"},
        {{"submit-wallet-v2-ffi", "--label", "x"}, "missing --material"},
        {{"submit-wallet-v2-ffi", "--x"}, "unexpected submit-wallet-v2-ffi arg: --x"},
        // Before any file is read, even with --label missing too.
        {{"submit-wallet-v2-ffi", "--material", "/nonexistent", "--sign-mode"},
         "missing value for --sign-mode"},
        {{"claim-username"}, "missing --mnemonic"},
        {{"claim-username", "--mnemonic", "m"}, "missing --username"},
        {{"claim-username", "--mnemonic", "m", "--user"}, "unexpected claim-username arg: --user"},
        {{"resolve-username"}, "missing --username"},
        {{"resolve-username", "alice"}, "unexpected resolve-username arg: alice"},
        {{"resolve-identity"}, "missing --account-id"},
        {{"resolve-identity", "--account"}, "unexpected resolve-identity arg: --account"},
        {{"wait-resolve"}, "missing --material"},
        {{"wait-resolve", "--material", "m", "x"}, "unexpected wait-resolve arg: x"},
        {{"alice-attest", "--bogus"}, "unexpected alice-attest arg: --bogus"},
        // The claim's name checks come before any chain access.
        {{"claim-username", "--mnemonic", "m", "--username", "al-ice"},
         "username contains invalid characters"},
        {{"claim-username", "--mnemonic", "m", "--username", "   "}, "username must not be empty"},
        {{"claim-username", "--mnemonic", "m", "--username", "alice1"},
         "username must contain lowercase letters only unless an explicit suffix is provided"},
        {{"claim-username", "--mnemonic", "m", "--username", "1234"},
         "username must contain lowercase letters only unless an explicit suffix is provided"},
        {{"claim-username", "--mnemonic", "m", "--username", "alice.123"},
         "username must match <lowercase-letters>.<4-digits>"},
        {{"claim-username", "--mnemonic", "m", "--username", "a.b.1234"},
         "username must match <lowercase-letters>.<4-digits>"},
        {{"resolve-username", "--username", "bo b"}, "username contains invalid characters"},
    };
    // args[0] is the command name and only labels which case failed. Because the message must be
    // all of standard error, an extra line or a trailing "Caused by" block would also fail the
    // case.
    for (const auto& [args, message] : cases) {
        auto r = run_quillon(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Error: " + message + "\n") << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
}

// normalize_claim_username trims surrounding whitespace, tabs included, and lowercases, so "
// Alice\t" becomes "alice". The dereference assumes the result holds a value.
TEST(CommandArgs, ClaimNameNormalisation) {
    EXPECT_EQ(*quillon::normalize_claim_username("  Alice\t"), "alice");
    EXPECT_EQ(*quillon::normalize_claim_username("BOB.0042"), "bob.0042");
    // An inner space, an underscore, a non-ASCII byte pair and an inner newline all give the same
    // character message. Whitespace-only input, checked next, is reported as empty instead, so
    // trimming happens before the character check.
    for (const char* bad : {"al ice", "al_ice", "\xc3\xa9", "a\nb"}) {
        auto r = quillon::normalize_claim_username(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "username contains invalid characters");
    }
    EXPECT_EQ(quillon::normalize_claim_username(" \n ").error().message(),
              "username must not be empty");
}

}  // namespace
