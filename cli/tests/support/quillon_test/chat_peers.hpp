#pragma once
// Fixed users of the chat tests: their phrases, materials and peers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillon/chat_peer.hpp"
#include "quillon/chat_v3.hpp"
#include "quillon/material.hpp"
#include "quillon_test/temp_folder.hpp"

namespace quillon_test {

inline const std::string kAlicePhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline const std::string kBobPhrase =
    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
inline const std::string kCarolPhrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";

inline quillon::AttestationMaterial chat_material(const std::string& phrase,
                                                  const std::string& full_username) {
    auto m = quillon::attestation_material_for_mnemonic_and_username(phrase, full_username);
    EXPECT_TRUE(m) << m.error().message();
    return std::move(*m);
}

// Material files in a folder of their own under the temporary directory, removed with the value.
class MaterialFiles : public TempFolder {
  public:
    using TempFolder::TempFolder;
    using TempFolder::write;
    // Writes the material file `name`; returns its path.
    std::string write(const std::string& name, const quillon::AttestationMaterial& material) {
        return write(name, material.file_json().dump());
    }
};

// The peer of `phrase`, called `name`, with the username "<name>.0001".
inline quillon::ChatPeer chat_peer(const std::string& phrase, const std::string& name) {
    auto p = quillon::ChatPeer::from_material(name, chat_material(phrase, name + ".0001"));
    EXPECT_TRUE(p) << p.error().message();
    return std::move(*p);
}

// The peer chat-e2e-v3-identity-selection builds from Alice's material: its own identity seed
// and Alice's phone.
inline quillon::ChatV3Peer identity_selection_peer() {
    std::vector<quillon::ChatV3DeviceFixture> devices;
    devices.push_back(quillon::alice_phone_fixture());
    auto p =
        quillon::ChatV3Peer::from_material(chat_material(kAlicePhrase, "alice.0001"),
                                           quillon::identity_selection_seed(), std::move(devices));
    EXPECT_TRUE(p) << p.error().message();
    return std::move(*p);
}

// Alice, Bob and Carol, built once per test suite.
class ThreePeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        alice_ = new quillon::ChatPeer(chat_peer(kAlicePhrase, "alice"));
        bob_ = new quillon::ChatPeer(chat_peer(kBobPhrase, "bob"));
        carol_ = new quillon::ChatPeer(chat_peer(kCarolPhrase, "carol"));
    }
    static void TearDownTestSuite() {
        delete alice_;
        delete bob_;
        delete carol_;
    }
    static inline quillon::ChatPeer* alice_ = nullptr;
    static inline quillon::ChatPeer* bob_ = nullptr;
    static inline quillon::ChatPeer* carol_ = nullptr;
};

}  // namespace quillon_test
