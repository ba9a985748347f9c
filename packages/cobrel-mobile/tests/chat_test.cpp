/*
 * Tests `MobileChatEngine`: first-generation message keys, sealing, envelope encoding and
 * signatures, sr25519 checks in order, and the second-generation day numbers, topics, message and
 * chat-request codecs and encrypted transport. Every test calls one shared const engine and checks
 * exact error texts.
 */
#include "velmora_mobile/chat.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "velmora_sr25519/sr25519.hpp"
#include "velmora_test/hex.hpp"

namespace velmora_mobile {
namespace {

using velmora_test::unhex;

const MobileChatEngine kEngine;
const Bytes kKey32(32, 0x42);

// Fills every envelope field except `ciphertext` and `signature`, which stay empty. The causal
// parents are listed with id 9 before id 8 so that decoding's reordering shows up.
MobileChatEnvelope sample() {
    MobileChatEnvelope e;
    e.envelope_id = Bytes(16, 1);
    e.room_id = Bytes(32, 2);
    e.sender_id = Bytes(32, 3);
    e.sender_seq = 4;
    e.prev_sender_hash = Bytes(32, 5);
    e.causal_parents = {{Bytes{9}, 2}, {Bytes{8}, 7}};
    e.epoch = 6;
    e.opaque_7 = 1;
    e.created_at = 100;
    e.expires_at = 200;
    return e;
}

// Each entry point rejects a wrong-sized key or signature with its own message, before any
// cryptography runs.
TEST(MobileChatEngine, FirstGenerationArgumentChecks) {
    const Bytes k31(31, 0);
    EXPECT_EQ(kEngine.derive_message_key(k31, {}, 0, 0).error().message(),
              "epoch key must be 32 bytes");
    EXPECT_EQ(kEngine.chat_encrypt(k31, {}, 0, 0, {}).error().message(),
              "message key must be 32 bytes");
    EXPECT_EQ(kEngine.chat_decrypt(k31, {}, 0, 0, {}).error().message(),
              "message key must be 32 bytes");
    EXPECT_EQ(kEngine.attach_envelope_signature(sample(), Bytes(63, 0)).error().message(),
              "signature must be 64 bytes");
    EXPECT_EQ(kEngine.verify_envelope(sample(), Bytes(33, 0)).error().message(),
              "verifying key must be 32 bytes");
    Bytes no_point(32, 0);
    no_point[0] = 2;  // y = 2 has no x
    EXPECT_EQ(kEngine.verify_envelope(sample(), no_point).error().message(),
              "invalid verifying key: cannot decompress Edwards point");
    // Argument-size failures carry the Crypto kind, not only a message.
    for (const auto& r : {kEngine.derive_message_key(k31, {}, 0, 0)})
        EXPECT_EQ(r.error().kind(), MobileError::Kind::Crypto);
}

// Message-key derivation is deterministic. Decrypting with the third argument changed from 4 to 5
// fails authentication, so those arguments are bound into the sealed bytes.
TEST(MobileChatEngine, MessagesAndEnvelopesRoundTrip) {
    const auto key = *kEngine.derive_message_key(kKey32, Bytes(32, 3), 4, 6);
    EXPECT_EQ(key, *kEngine.derive_message_key(kKey32, Bytes(32, 3), 4, 6));
    const Bytes plain = {'h', 'i'};
    const auto sealed = *kEngine.chat_encrypt(key, Bytes(32, 3), 4, 6, plain);
    EXPECT_EQ(*kEngine.chat_decrypt(key, Bytes(32, 3), 4, 6, sealed), plain);
    EXPECT_EQ(kEngine.chat_decrypt(key, Bytes(32, 3), 5, 6, sealed).error().message(),
              "decryption failed: decryption failed: aead authentication failed");

    auto e = sample();
    e.ciphertext = sealed;
    e.signature = Bytes(64, 7);
    const auto bytes = *kEngine.encode_envelope(e);
    auto back = *kEngine.decode_envelope(bytes);
    // Decoding returns the causal parents with id 8 before id 9, so the test restores the original
    // order before comparing whole envelopes.
    EXPECT_EQ(back.causal_parents, (std::vector<MobileCausalParent>{{Bytes{8}, 7}, {Bytes{9}, 2}}));
    back.causal_parents = e.causal_parents;
    EXPECT_EQ(back, e);
    EXPECT_EQ(mobile_to_envelope(envelope_to_mobile(mobile_to_envelope(e))), mobile_to_envelope(e));

    // The encoder accepts a 15-byte envelope id; only decoding rejects it.
    auto short_id = e;
    short_id.envelope_id.pop_back();
    EXPECT_EQ(kEngine.decode_envelope(*kEngine.encode_envelope(short_id)).error().message(),
              "invalid envelope: envelope_id must be 16 bytes, got 15");
    auto huge = e;
    huge.ciphertext.clear();
    // The empty byte string takes one byte; 20000 bytes take a three-byte head.
    const std::size_t size = kEngine.encode_envelope(huge)->size() - 1 + 3 + 20000;
    huge.ciphertext.assign(20000, 0);
    EXPECT_EQ(kEngine.encode_envelope(huge).error().message(),
              "envelope too large: " + std::to_string(size) + " bytes exceeds soft max 16384");
}

// A bad or empty signature yields `false` rather than an error. The signable bytes cover
// `expires_at` and the causal-parent sequence numbers, because changing either breaks
// verification.
TEST(MobileChatEngine, EnvelopeSignaturesVerifyAsBooleans) {
    // libsodium must be initialized before its key-pair and signing calls.
    ASSERT_GE(sodium_init(), 0);
    std::array<std::uint8_t, 32> pk;
    std::array<std::uint8_t, 64> sk;
    crypto_sign_keypair(pk.data(), sk.data());
    auto e = sample();
    EXPECT_EQ(*kEngine.verify_envelope(e, pk), false);  // empty signature
    const auto signable = kEngine.envelope_signable_bytes(e);
    Bytes sig(64);
    crypto_sign_detached(sig.data(), nullptr, signable.data(), signable.size(), sk.data());
    const auto signed_e = *kEngine.attach_envelope_signature(e, sig);
    EXPECT_EQ(signed_e.signature, sig);
    EXPECT_EQ(*kEngine.verify_envelope(signed_e, pk), true);
    auto changed = signed_e;
    changed.expires_at += 1;
    EXPECT_EQ(*kEngine.verify_envelope(changed, pk), false);
    changed = signed_e;
    changed.causal_parents[0].seq += 1;
    EXPECT_EQ(*kEngine.verify_envelope(changed, pk), false);
}

// A structurally invalid signature is an error, not `false`: clearing the top bit of byte 63 or
// filling the scalar half with 0xff both fail parsing. With both lengths wrong, the public-key
// length is reported first.
TEST(MobileChatEngine, Sr25519ChecksInOrder) {
    auto pair = velmora_sr25519::Keypair::from_mini_secret(std::array<std::uint8_t, 32>{7});
    const Bytes msg = {'m', 's', 'g'};
    const auto sig = pair.sign(msg);
    const Bytes pk(pair.public_key().begin(), pair.public_key().end());
    const Bytes s(sig.begin(), sig.end());
    EXPECT_EQ(*kEngine.verify_sr25519(msg, s, pk), true);
    Bytes other = msg;
    other[0] ^= 1;
    EXPECT_EQ(*kEngine.verify_sr25519(other, s, pk), false);
    auto no_marker = s;
    no_marker[63] &= 0x7f;
    EXPECT_EQ(kEngine.verify_sr25519(msg, no_marker, pk).error().message(),
              "invalid sr25519 signature");
    auto big_scalar = s;
    std::fill(big_scalar.begin() + 32, big_scalar.end(), 0xff);
    EXPECT_EQ(kEngine.verify_sr25519(msg, big_scalar, pk).error().message(),
              "invalid sr25519 signature");
    EXPECT_EQ(kEngine.verify_sr25519(msg, Bytes(3, 0), Bytes(33, 0)).error().message(),
              "public_key must be 32 bytes");
    EXPECT_EQ(kEngine.verify_sr25519(msg, Bytes(63, 0), pk).error().message(),
              "signature must be 64 bytes");
    EXPECT_EQ(kEngine.verify_sr25519(msg, s, Bytes(32, 0xff)).error().message(),
              "invalid sr25519 public key");
}

// The day is (timestamp - kV2Epoch) / 86400, so 86399 seconds past the epoch is still day 0 and
// 86400 is day 1. Timestamps before the epoch are errors.
TEST(MobileChatEngine, SecondGenerationDayAndTopics) {
    constexpr std::uint64_t e = MobileChatEngine::kV2Epoch;
    EXPECT_EQ(*kEngine.v2_chat_request_day(e), 0u);
    EXPECT_EQ(*kEngine.v2_chat_request_day(e + 86399), 0u);
    EXPECT_EQ(*kEngine.v2_chat_request_day(e + 86400), 1u);
    EXPECT_EQ(kEngine.v2_chat_request_day(e - 1).error().message(),
              "timestamp is before v2 chat protocol epoch");

    const Bytes a(32, 1), b(32, 2), secret(32, 3), short_id(31, 0);
    EXPECT_NE(*kEngine.v2_chat_request_full_topic(a), *kEngine.v2_chat_request_day_topic(a, 0));
    EXPECT_NE(*kEngine.v2_chat_request_day_topic(a, 0), *kEngine.v2_chat_request_day_topic(a, 1));
    const std::string acceptor = "acceptor_account_id must be 32 bytes";
    EXPECT_EQ(kEngine.v2_chat_request_full_topic(short_id).error().message(), acceptor);
    EXPECT_EQ(kEngine.v2_chat_request_day_topic(short_id, 0).error().message(), acceptor);
    EXPECT_EQ(
        kEngine.v2_encode_chat_request_proof_payload("m", 1, std::nullopt, std::nullopt, short_id)
            .error()
            .message(),
        acceptor);
    // The session topic checks the requester id, then the acceptor id, then the shared-secret
    // length, as the next three calls show.
    EXPECT_EQ(kEngine
                  .v2_chat_request_session_topic(Bytes(3, 0), short_id, std::nullopt, short_id,
                                                 std::nullopt)
                  .error()
                  .message(),
              "requester_account_id must be 32 bytes");
    EXPECT_EQ(
        kEngine.v2_chat_request_session_topic(Bytes(3, 0), a, std::nullopt, short_id, std::nullopt)
            .error()
            .message(),
        acceptor);
    EXPECT_EQ(kEngine.v2_chat_request_session_topic(Bytes(31, 0), a, std::nullopt, b, std::nullopt)
                  .error()
                  .message(),
              "key derivation failed: shared_secret must be 32 bytes, got 31");
    // An absent extra and an empty extra give the same session topic.
    EXPECT_EQ(*kEngine.v2_chat_request_session_topic(secret, a, Bytes{'x'}, b, std::nullopt),
              *kEngine.v2_chat_request_session_topic(secret, a, Bytes{'x'}, b, Bytes{}));
}

TEST(MobileChatEngine, SecondGenerationMessagesAndRequests) {
    // Each content kind round-trips through the dCBOR encoder and decoder with its own payload
    // field filled.
    auto text = *kEngine.v2_decode_message(*kEngine.v2_encode_text_message("m1", 9, "hello"));
    EXPECT_EQ(text.message_id, "m1");
    EXPECT_EQ(text.timestamp, 9u);
    EXPECT_EQ(text.content.kind, MobileV2ChatMessageContent::Kind::Text);
    EXPECT_EQ(text.content.text, "hello");
    auto accepted =
        *kEngine.v2_decode_message(*kEngine.v2_encode_chat_accepted_message("m2", 1, "req"));
    EXPECT_EQ(accepted.content.kind, MobileV2ChatMessageContent::Kind::ChatAccepted);
    EXPECT_EQ(accepted.content.request_id, "req");
    const MobileV2CoinageSendContent coins{"3.00", {{1}, {2, 3}}};
    auto sent = *kEngine.v2_decode_message(*kEngine.v2_encode_coinage_send_message("m3", 1, coins));
    EXPECT_EQ(sent.content.kind, MobileV2ChatMessageContent::Kind::CoinageSend);
    EXPECT_EQ(sent.content.coinage_send, coins);
    // A hand-written encoding that decodes to rich text "xy" with no attachments.
    auto rich =
        *kEngine.v2_decode_message(unhex("086d31010000000000000000"
                                         "0f01087879"
                                         "00"));
    EXPECT_EQ(rich.content.kind, MobileV2ChatMessageContent::Kind::RichText);
    EXPECT_EQ(rich.content.rich_text, "xy");
    EXPECT_FALSE(rich.content.attachments);
    // Decoding must consume the whole input; one extra byte is reported with its count.
    auto trailing = *kEngine.v2_encode_text_message("m1", 9, "x");
    trailing.push_back(0);
    EXPECT_EQ(kEngine.v2_decode_message(trailing).error().message(),
              "invalid dCBOR encoding: v2 chat message has 1 trailing bytes");

    const Bytes sig(64, 0x11), signer(32, 0x22), acceptor(32, 0x33);
    const auto plain = *kEngine.v2_decode_chat_request(
        *kEngine.v2_encode_chat_request("r", 5, std::nullopt, "hi", sig, signer));
    EXPECT_EQ(plain, (MobileV2ChatRequest{"r", 5, std::nullopt, 3, "hi", sig, signer}));
    const MobilePush push = std::pair{Bytes{9, 9}, std::uint8_t{2}};
    const auto with_push = *kEngine.v2_decode_chat_request(
        *kEngine.v2_encode_chat_request("r", 5, push, std::nullopt, sig, signer));
    EXPECT_EQ(with_push.push_token, Bytes({9, 9}));
    EXPECT_EQ(with_push.push_platform, 2);
    // The proof signature length is checked while encoding, and the error is reported as a dCBOR
    // encoding failure.
    EXPECT_EQ(kEngine.v2_encode_chat_request("r", 5, push, std::nullopt, Bytes(63, 0), signer)
                  .error()
                  .message(),
              "invalid dCBOR encoding: chat request proof signature must be 64 bytes, got 63");
    // The proof payload is deterministic and ends with the 32-byte acceptor id.
    const auto payload =
        *kEngine.v2_encode_chat_request_proof_payload("r", 5, push, "hi", acceptor);
    EXPECT_EQ(Bytes(payload.end() - 32, payload.end()), acceptor);
    EXPECT_EQ(payload, *kEngine.v2_encode_chat_request_proof_payload("r", 5, push, "hi", acceptor));

    const auto wrapped = *kEngine.v2_encode_encrypted_chat_request(Bytes(65, 4), Bytes{1, 2});
    EXPECT_EQ(*kEngine.v2_decode_encrypted_chat_request(wrapped),
              (std::pair{Bytes(65, 4), Bytes{1, 2}}));
}

// Transport encryption is randomized, since two encodings of the same request differ, yet both
// decode to the same value. A wrong key fails AES-GCM, and a 16-byte key is rejected before any
// encryption.
TEST(MobileChatEngine, SecondGenerationTransport) {
    namespace v2 = velmora_crypto::v2;
    const std::vector<Bytes> messages = {*kEngine.v2_encode_text_message("a", 1, "one"),
                                         *kEngine.v2_encode_text_message("b", 2, "two")};
    const auto one = *kEngine.v2_encode_transport_request(kKey32, "req", messages);
    const auto two = *kEngine.v2_encode_transport_request(kKey32, "req", messages);
    EXPECT_NE(one, two);
    EXPECT_EQ(*kEngine.v2_decode_transport(kKey32, one),
              v2::V2Transport(v2::TransportRequest{"req", messages}));
    EXPECT_EQ(*kEngine.v2_decode_transport(kKey32, two),
              v2::V2Transport(v2::TransportRequest{"req", messages}));
    const auto response = *kEngine.v2_encode_transport_response(kKey32, "req", 0);
    EXPECT_EQ(*kEngine.v2_decode_transport(kKey32, response),
              v2::V2Transport(v2::TransportResponse{"req", 0}));
    EXPECT_EQ(kEngine.v2_decode_transport(Bytes(32, 1), one).error().message(),
              "invalid dCBOR encoding: AES-GCM decryption failed");
    const Bytes k16(16, 0);
    EXPECT_EQ(kEngine.v2_decode_transport(k16, one).error().message(), "aes_key must be 32 bytes");
    EXPECT_EQ(kEngine.v2_encode_transport_request(k16, "r", {}).error().message(),
              "aes_key must be 32 bytes");
    EXPECT_EQ(kEngine.v2_encode_transport_response(k16, "r", 0).error().message(),
              "aes_key must be 32 bytes");
}

}  // namespace
}  // namespace velmora_mobile
