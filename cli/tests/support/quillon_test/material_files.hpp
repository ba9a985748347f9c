#pragma once
// Alice's and Bob's attestation material files, written to a folder of the test's own and
// removed after it: the users of the scenario commands run as processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quillon_test/chat_peers.hpp"
#include "velmora_text/hex.hpp"

namespace quillon_test {

class ChatMaterialFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string suite =
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        dir_ = std::filesystem::temp_directory_path() /
               ("quillon-" + suite + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        alice_ = write("alice.json", kAlicePhrase, "alice.0001", alice_account_);
        bob_ = write("bob.json", kBobPhrase, "bob.0002", bob_account_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string alice_, bob_;                  // the files' paths
    std::string alice_account_, bob_account_;  // lowercase hex, no prefix

  private:
    std::string write(const std::string& name, const std::string& phrase,
                      const std::string& username, std::string& account) {
        const auto material = chat_material(phrase, username);
        account = velmora_text::hex(material.account_id);
        const auto path = dir_ / name;
        std::ofstream(path) << material.file_json().dump();
        return path.string();
    }
};

}  // namespace quillon_test
