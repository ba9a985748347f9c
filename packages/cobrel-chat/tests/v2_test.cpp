/*
 * Pins the second-generation wire formats byte for byte: chat messages with every content kind,
 * chat requests with their proof payload, the encrypted request wrapper, the encrypted transport
 * records, and the session and topic derivations. Each format is checked the same way. An encoding
 * is compared with expected hex, decoded back to an equal value, then fed cut, extended or
 * bit-flipped input. Every refusal must carry an exact message under the invalid-encoding kind,
 * and every flipped input that still decodes must give a different value.
 */
#include "velmora_crypto/v2.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "velmora_test/hex.hpp"

namespace velmora_crypto::v2 {
namespace {

using velmora_test::hex;
using velmora_test::unhex;

// message_id "m1", timestamp 1, version 0
const std::string kHead = "086d31010000000000000000";

// A wrongly accepted input returns "ok", so it fails the comparison instead of reading `error()`
// from a success.
std::string decode_error(const std::string& hex_text) {
    auto r = decode_message(unhex(hex_text));
    return r ? std::string("ok") : r.error().message();
}

// The empty text still takes a length byte and the content index byte, so the body is two bytes.
// Any byte past the end of the message is refused as trailing.
TEST(V2Message, TextMessageLayoutAndRoundTrip) {
    const auto bytes = *encode_text_message("m1", 1, "");
    EXPECT_EQ(hex(bytes), kHead + "0000");
    auto m = decode_message(bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (V2ChatMessage{"m1", 1, Text{""}}));
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(decode_message(longer).error().message(),
              "invalid dCBOR encoding: v2 chat message has 1 trailing bytes");

    const auto accepted = *encode_chat_accepted_message("m1", 1, "req");
    EXPECT_EQ(hex(accepted), kHead + "0e0c726571");
    EXPECT_EQ(decode_message(accepted)->content, V2ChatMessageContent(ChatAccepted{"req"}));
    // An empty key in the middle must keep its place, so the decoded list equals the encoded one,
    // empty entry included.
    const std::vector<Bytes> keys = {{1, 2}, {}, {3}};
    const auto coins = *encode_coinage_send_message("m1", 1, "1.50", keys);
    EXPECT_EQ(hex(coins), kHead + "1010312e35300c080102000403");
    EXPECT_EQ(decode_message(coins)->content, V2ChatMessageContent(CoinageSend{"1.50", keys}));
}

// Each body is appended to the shared head, so only the content part varies between cases.
TEST(V2Message, EveryContentKindDecodes) {
    struct Case {
        std::string body;  // after the head
        V2ChatMessageContent content;
    };
    // Unknown content indices decode to `Unknown` carrying the index. The bytes after it are not
    // checked, as the "06ffff" and "c80102030405" cases show.
    const std::vector<Case> cases = {
        {"000c68690a", Text{"hi\n"}},
        {"010431", Amount1{"1"}},
        {"020432", Amount2{"2"}},
        {"03", Empty3{}},
        {"0404610462", Reaction4{"a", "b"}},
        {"0504610462", Reaction5{"a", "b"}},
        {"07046101046200", ReferencedRichText7{"a", {"b"}}},
        {"0808aabb01", Sdp8{{0xaa, 0xbb}, 1}},
        {"09046f04cc", OfferSdp9{"o", {0xcc}}},
        {"0a046f00", OfferSdp10{"o", {}}},
        {"0b046f", OfferId11{"o"}},
        {"0c04610000", ReferencedRichText12{"a", {}}},
        {"0d", Empty13{}},
        {"0f010c78797a00", RichText{{"xyz"}}},
        {"06ffff", Unknown{6}},
        {"c80102030405", Unknown{200}},
        {"11", Unknown{17}},
    };
    // A failing case stops the loop at once and prints its body with the decoder's message.
    for (const auto& c : cases) {
        auto m = decode_message(unhex(kHead + c.body));
        ASSERT_TRUE(m) << c.body << ": " << m.error().message();
        EXPECT_EQ(m->content, c.content) << c.body;
    }
    // Another version ends decoding whatever follows, even nothing.
    EXPECT_EQ(decode_message(unhex("086d31010000000000000001"))->content,
              V2ChatMessageContent(UnsupportedVersion{1}));
    // A version other than 0 stops decoding before any content, so the three trailing bytes after
    // version 7 are neither read nor counted as trailing.
    EXPECT_EQ(decode_message(unhex("086d31010000000000000007ffffff"))->content,
              V2ChatMessageContent(UnsupportedVersion{7}));
    // The compact reader takes longer-than-needed forms: 05 00 is the length 1.
    EXPECT_EQ(decode_message(unhex(kHead + "00050078"))->content, V2ChatMessageContent(Text{"x"}));
}

// Each input stops at a distinct point, so every truncation, bad option byte, bad purpose and bad
// UTF-8 has its own exact message.
TEST(V2Message, EveryFaultIsNamed) {
    struct Case {
        std::string hex;
        std::string message;
    };
    const std::string p = "invalid dCBOR encoding: ";
    const std::vector<Case> cases = {
        {"", p + "message_id: compact: empty"},
        {"086d", p + "v2 chat message truncated at message_id"},
        {"086d31", p + "v2 chat message truncated at timestamp"},
        {"086d3101000000000000", p + "v2 chat message truncated at timestamp"},
        {"086d310100000000000000", p + "v2 chat message truncated at version_index"},
        {kHead, p + "v2 chat message truncated at content_index"},
        {kHead + "00", p + "text: compact: empty"},
        {kHead + "000c62c0", p + "v2 chat message truncated at text"},
        {kHead + "000861ff", p + "text: invalid utf-8: invalid byte sequence at index 1"},
        {kHead + "080002", p + "unsupported data channel purpose 2"},
        {kHead + "0800", p + "v2 chat message truncated at purpose"},
        {kHead + "0f02", p + "invalid SCALE option for rich text: 2"},
        {kHead + "0f00", p + "v2 chat message truncated at rich_text_attachments_option"},
        {kHead + "0f01046101", p + "rich text attachments are not yet supported"},
        {kHead + "0f01046105", p + "invalid SCALE option for rich text attachments: 5"},
        {kHead + "100431a10f0401040204", p + "v2 chat message truncated at coin_keys[2]"},
        {kHead + "100431a10f04010402", p + "coin_keys[2]: compact: empty"},
        {kHead + "10043103", p + "coin_keys: compact: truncated big"},
        {kHead + "0404610861", p + "v2 chat message truncated at emoji"},
    };
    // Case order does not matter: each input is decoded on its own.
    for (const auto& c : cases)
        EXPECT_EQ(decode_error(c.hex), c.message) << c.hex;
}

// Flipping all bits of one byte must either give an invalid-encoding error or decode to a value
// not equal to the original. No flip may be accepted silently as the same message.
TEST(V2Message, FlippedBytesAreRefusedOrDecodeToSomethingElse) {
    const auto good = *encode_coinage_send_message("id-1", 99, "12.00", {{1, 2, 3}, {4}});
    const auto original = *decode_message(good);
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        bad[i] ^= 0xff;
        auto r = decode_message(bad);
        if (r) {
            EXPECT_NE(*r, original) << i;
        } else {
            EXPECT_EQ(r.error().kind(), ChatError::Kind::InvalidEncoding) << i;
        }
    }
}

// The signature and signer fill patterns have exactly the lengths the encoder demands, 64 and 32
// bytes, so `encode_chat_request` accepts them. `push` and `welcome` switch the two optional
// fields.
V2ChatRequest sample_request(bool push, bool welcome) {
    V2ChatRequest r;
    r.message.message_id = "r1";
    r.message.timestamp = 0x0102;
    if (push) r.message.push_token = V2PushToken{{0xde, 0xad}, 2};
    if (welcome) r.message.welcome_text = "hi";
    r.proof_signature = Bytes(64, 0x5a);
    r.proof_signer = Bytes(32, 0xac);
    return r;
}

// Without push token or welcome, the request is the head, four absent-option bytes, then the raw
// signature and signer, with no length prefixes.
TEST(V2Request, LayoutRoundTripAndProofPayload) {
    const auto plain = sample_request(false, false);
    const auto bytes = *encode_chat_request(plain);
    const std::string head = "0872310201000000000000";
    EXPECT_EQ(hex(bytes), head + "00000000" +
                              std::string(128, '5').replace(0, 128, hex(plain.proof_signature)) +
                              hex(plain.proof_signer));
    EXPECT_EQ(*decode_chat_request(bytes), plain);

    const auto full = sample_request(true, true);
    const auto full_bytes = *encode_chat_request(full);
    // Only the prefix is compared: the head plus 14 bytes. That runs past the optional push token
    // and welcome into the first signature byte, 0x5a.
    EXPECT_EQ(hex(full_bytes).substr(0, head.size() + 28), head + "000108dead02010108686900005a");
    EXPECT_EQ(*decode_chat_request(full_bytes), full);

    const std::array<std::uint8_t, 32> acceptor{7};
    // The signed payload is the request message's encoding followed by the 32 acceptor bytes.
    const auto payload = *encode_chat_request_proof_payload(full.message, acceptor);
    const auto message = *encode_chat_request_message("r1", 0x0102, full.message.push_token, "hi");
    EXPECT_EQ(hex(payload), hex(message) + hex(acceptor));
    // The encoded request starts with that same message encoding. A verifier can therefore rebuild
    // the signed payload from the wire prefix and its own acceptor key.
    EXPECT_EQ(hex(std::span(full_bytes).first(message.size())), hex(message));

    // A welcome without text decodes as no welcome.
    auto no_text =
        unhex(head + "000001000000" + hex(plain.proof_signature) + hex(plain.proof_signer));
    EXPECT_FALSE(decode_chat_request(no_text)->message.welcome_text);
}

// Each case is cut or altered at one field, so the message names the field where decoding stopped.
TEST(V2Request, EveryFaultIsNamed) {
    const std::string p = "invalid dCBOR encoding: ";
    const std::string head = "0872310201000000000000";
    // 128 hex digits make 64 signature bytes and 64 more make the 32 signer bytes. Cutting to 126
    // digits leaves 63 signature bytes. Cutting to 190 digits leaves the full signature and 31
    // signer bytes.
    const std::string proof = std::string(128, 'a') + std::string(64, 'b');
    struct Case {
        std::string hex;
        std::string message;
    };
    const std::vector<Case> cases = {
        {head + "01", p + "unsupported v2 chat request version index 1"},
        {head, p + "v2 chat message truncated at version_index"},
        {head + "00", p + "v2 chat message truncated at push_token_option"},
        {head + "0002", p + "invalid SCALE option for push token: 2"},
        {head + "000104aa03", p + "unsupported push platform 3"},
        {head + "000104aa", p + "v2 chat message truncated at push_platform"},
        {head + "000002", p + "invalid SCALE option for welcome message: 2"},
        {head + "00000102", p + "invalid SCALE option for rich text text: 2"},
        {head + "0000010001", p + "rich text attachments are not yet supported"},
        {head + "00000001", p + "unsupported chat request proof index 1"},
        {head + "00000000" + proof.substr(0, 126),
         p + "v2 chat message truncated at proof_signature"},
        {head + "00000000" + proof.substr(0, 190), p + "v2 chat message truncated at proof_signer"},
        {head + "00000000" + proof + "00", p + "v2 chat message has 1 trailing bytes"},
    };
    for (const auto& c : cases) {
        auto r = decode_chat_request(unhex(c.hex));
        ASSERT_FALSE(r) << c.hex;
        EXPECT_EQ(r.error().message(), c.message) << c.hex;
    }
    // The encoder checks lengths too: a signature one byte short or a signer one byte long is
    // refused before any bytes are written.
    auto bad_sig = sample_request(false, false);
    bad_sig.proof_signature.pop_back();
    EXPECT_EQ(encode_chat_request(bad_sig).error().message(),
              p + "chat request proof signature must be 64 bytes, got 63");
    auto bad_signer = sample_request(false, false);
    bad_signer.proof_signer.push_back(0);
    EXPECT_EQ(encode_chat_request(bad_signer).error().message(),
              p + "chat request proof signer must be 32 bytes, got 33");

    // Unlike the message test, a failed decode here is not checked for its kind; only decodes that
    // succeed must differ from the original.
    const auto good = *encode_chat_request(sample_request(true, true));
    const auto original = *decode_chat_request(good);
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        bad[i] ^= 0xff;
        auto r = decode_chat_request(bad);
        if (r) {
            EXPECT_NE(*r, original) << i;
        }
    }
}

// The wrapper stores a compact length before the public key and another before the payload. A
// truncated key and an empty first length byte each get their own message.
TEST(V2Request, EncryptedWrapper) {
    const V2EncryptedChatRequest r{Bytes(65, 4), {1, 2, 3}};
    const auto bytes = *encode_encrypted_chat_request(r);
    EXPECT_EQ(hex(bytes), "0501" + hex(r.encryption_pubkey) + "0c010203");
    EXPECT_EQ(*decode_encrypted_chat_request(bytes), r);
    auto longer = bytes;
    longer.push_back(9);
    EXPECT_EQ(decode_encrypted_chat_request(longer).error().message(),
              "invalid dCBOR encoding: v2 chat message has 1 trailing bytes");
    EXPECT_EQ(decode_encrypted_chat_request(unhex("0801")).error().message(),
              "invalid dCBOR encoding: v2 chat message truncated at encryption_pubkey");
    EXPECT_EQ(decode_encrypted_chat_request(unhex("00")).error().message(),
              "invalid dCBOR encoding: encrypted_request: compact: empty");
    // Every flipped byte either fails with the invalid-encoding kind or decodes to a different
    // wrapper.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto bad = bytes;
        bad[i] ^= 0xff;
        auto d = decode_encrypted_chat_request(bad);
        if (d) {
            EXPECT_NE(*d, r) << i;
        } else {
            EXPECT_EQ(d.error().kind(), ChatError::Kind::InvalidEncoding) << i;
        }
    }
}

const std::array<std::uint8_t, 32> kKey = {9, 9, 9};

// Both records use the same key and input, so they can differ only through a fresh nonce drawn on
// each encode. Both must still decode to the same request.
TEST(V2Transport, RoundTripsWithFreshNonces) {
    const std::vector<Bytes> messages = {*encode_text_message("a", 1, "x"), {}};
    const auto one = *encode_transport_request(kKey, "req-1", messages);
    const auto two = *encode_transport_request(kKey, "req-1", messages);
    EXPECT_NE(one, two);
    EXPECT_EQ(*decode_transport(one, kKey), V2Transport(TransportRequest{"req-1", messages}));
    EXPECT_EQ(*decode_transport(two, kKey), V2Transport(TransportRequest{"req-1", messages}));
    const auto response = *encode_transport_response(kKey, "req-1", 0);
    EXPECT_EQ(*decode_transport(response, kKey), V2Transport(TransportResponse{"req-1", 0}));
    // compact length, nonce, plaintext (1 + 6 + 1 bytes), tag
    EXPECT_EQ(response.size(), 1 + 12 + 8 + 16u);
    // The single-byte compact length stores its value shifted left by two. Here it covers nonce,
    // plaintext and tag but not itself: (12 + 8 + 16) << 2 = 144.
    EXPECT_EQ(response[0], (12 + 8 + 16) << 2);
}

TEST(V2Transport, EveryFaultIsNamedAndNoFlippedByteOpens) {
    const std::string p = "invalid dCBOR encoding: ";
    const std::array<std::uint8_t, 32> other = {1};
    const auto good = *encode_transport_response(kKey, "r", 3);
    // A wrong key fails authentication, and the error still has the invalid-encoding kind.
    EXPECT_EQ(decode_transport(good, other).error().message(), p + "AES-GCM decryption failed");

    // The prefix says 27 bytes and 27 zero bytes follow. That is less than the 12-byte nonce plus
    // 16-byte tag, so the record is refused before decryption.
    Bytes short_record = {27 << 2};
    short_record.resize(28, 0);
    EXPECT_EQ(decode_transport(short_record, kKey).error().message(),
              p + "ciphertext too short: 27 bytes");
    // 28 bytes pass the length check and reach decryption, where all-zero nonce and tag fail
    // authentication.
    Bytes min_record = {28 << 2};
    min_record.resize(29, 0);
    EXPECT_EQ(decode_transport(min_record, kKey).error().message(),
              p + "AES-GCM decryption failed");
    // Authentic but empty: no kind byte.
    EXPECT_EQ(
        decode_transport(*encode_encrypted_transport_payload(kKey, {}), kKey).error().message(),
        p + "v2 chat message truncated at transport_kind");
    // These payloads are encrypted with the right key, so they authenticate. The faults are found
    // only in the decrypted bytes.
    const Bytes kind2 = {2, 0};
    EXPECT_EQ(
        decode_transport(*encode_encrypted_transport_payload(kKey, kind2), kKey).error().message(),
        p + "unsupported v2 transport kind 2");
    // A complete inner response followed by one extra byte: trailing bytes are refused inside the
    // plaintext as well.
    const Bytes trailing = {1, 4, 'r', 3, 0};
    EXPECT_EQ(decode_transport(*encode_encrypted_transport_payload(kKey, trailing), kKey)
                  .error()
                  .message(),
              p + "v2 chat message has 1 trailing bytes");
    // One byte after the framed record, outside the ciphertext, is also refused as trailing.
    auto outer_trailing = good;
    outer_trailing.push_back(0);
    EXPECT_EQ(decode_transport(outer_trailing, kKey).error().message(),
              p + "v2 chat message has 1 trailing bytes");
    // No flipped byte opens, whether it falls in the length prefix, nonce, ciphertext or tag. Each
    // must fail with the invalid-encoding kind.
    for (std::size_t i = 0; i < good.size(); ++i) {
        auto bad = good;
        bad[i] ^= 0xff;
        auto r = decode_transport(bad, kKey);
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().kind(), ChatError::Kind::InvalidEncoding);
    }
}

// A missing optional part and an empty one give the same topic, so callers may pass either.
// Swapping the two 32-byte keys changes the topic, so argument order matters.
TEST(V2Topics, SessionParametersAndTopics) {
    const std::array<std::uint8_t, 32> a{0xaa}, b{0xbb};
    const Bytes secret(32, 0x11);
    const auto params = chat_request_session_id_params(a, std::nullopt, b, Bytes{'x'});
    EXPECT_EQ(hex(params), hex(a) + hex(b) + "2f2f78");
    EXPECT_EQ(*chat_request_session_topic(secret, a, std::nullopt, b, std::nullopt),
              *chat_request_session_topic(secret, a, Bytes{}, b, Bytes{}));
    EXPECT_NE(*chat_request_session_topic(secret, a, std::nullopt, b, std::nullopt),
              *chat_request_session_topic(secret, b, std::nullopt, a, std::nullopt));
    // A shared secret of any length but 32 fails with the key-derivation kind, not the encoding
    // kind.
    auto short_secret = chat_request_session_topic(Bytes(31, 1), a, std::nullopt, b, std::nullopt);
    ASSERT_FALSE(short_secret);
    EXPECT_EQ(short_secret.error().kind(), ChatError::Kind::KeyDerivationFailed);
    EXPECT_EQ(short_secret.error().message(),
              "key derivation failed: shared_secret must be 32 bytes, got 31");
    // The full topic, each day topic and each key's topics must all differ from one another.
    const auto full = chat_request_full_topic(a);
    EXPECT_NE(full, chat_request_day_topic(a, 0));
    EXPECT_NE(chat_request_day_topic(a, 0), chat_request_day_topic(a, 1));
    EXPECT_NE(full, chat_request_full_topic(b));
}

}  // namespace
}  // namespace velmora_crypto::v2
