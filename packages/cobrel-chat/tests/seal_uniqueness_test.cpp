// No (key, nonce) pair seals two different inputs in the first- and second-generation flows.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "seal_recorder.hpp"
#include "velmora_crypto/encryption.hpp"
#include "velmora_crypto/v2.hpp"

namespace velmora_crypto {
namespace {

TEST(SealUniqueness, RoomMessagesOfGrowingSeqAndTransportRecords) {
    test::SealRecorder recorder;
    const std::array<std::uint8_t, 32> epoch_key{3};
    const std::vector<std::vector<std::uint8_t>> senders = {std::vector<std::uint8_t>(32, 1),
                                                            std::vector<std::uint8_t>(32, 2)};
    for (std::uint64_t epoch = 0; epoch < 2; ++epoch) {
        for (const auto& sender : senders) {
            for (std::uint64_t seq = 0; seq < 20; ++seq) {
                auto key = *encryption::derive_message_key(epoch_key, sender, seq, epoch);
                const std::string text = "message " + std::to_string(seq);
                ASSERT_TRUE(encryption::encrypt(
                    key.span(), sender, seq, epoch,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
            }
        }
    }
    const std::array<std::uint8_t, 32> aes_key{9};
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(v2::encode_transport_response(aes_key, "r", static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(v2::encode_transport_request(aes_key, "r", {{1, 2, 3}}));
    }
    EXPECT_EQ(recorder.seals(), 80u + 400u);
    EXPECT_TRUE(recorder.reuses().empty());
}

// The per-message scheme takes key and nonce from (sender, seq, epoch): a caller that encrypts
// two texts under one seq reuses both, and the recorder sees it. The envelope layer, not this
// one, must never send a seq twice.
TEST(SealUniqueness, RecorderCatchesASeqUsedTwice) {
    test::SealRecorder recorder;
    const std::array<std::uint8_t, 32> epoch_key{3};
    const std::vector<std::uint8_t> sender(32, 1);
    auto key = *encryption::derive_message_key(epoch_key, sender, 5, 0);
    const std::vector<std::uint8_t> a = {'a'}, b = {'b'};
    ASSERT_TRUE(encryption::encrypt(key.span(), sender, 5, 0, a));
    ASSERT_TRUE(encryption::encrypt(key.span(), sender, 5, 0, a));  // same input: harmless
    EXPECT_TRUE(recorder.reuses().empty());
    ASSERT_TRUE(encryption::encrypt(key.span(), sender, 5, 0, b));
    ASSERT_EQ(recorder.reuses().size(), 1u);
    EXPECT_EQ(std::string(recorder.reuses()[0].cipher), "chacha20-poly1305");
}

}  // namespace
}  // namespace velmora_crypto
