#pragma once
// Alice's and Bob's attestation material files, written to a folder of the test's own and
// removed after it: the users of the scenario commands run as processes.
#include <gtest/gtest.h>

#include <string>

#include "quillon_test/chat_peers.hpp"
#include "velmora_text/hex.hpp"

namespace quillon_test {

class ChatMaterialFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto alice = chat_material(kAlicePhrase, "alice.0001");
        const auto bob = chat_material(kBobPhrase, "bob.0002");
        alice_account_ = velmora_text::hex(alice.account_id);
        bob_account_ = velmora_text::hex(bob.account_id);
        alice_ = files_.write("alice.json", alice);
        bob_ = files_.write("bob.json", bob);
    }

    // The folder is named after the test suite, so that suites running at once never share it.
    MaterialFiles files_{
        "quillon-" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())};
    std::string alice_, bob_;                  // the files' paths
    std::string alice_account_, bob_account_;  // lowercase hex, no prefix
};

}  // namespace quillon_test
