// The chat primitives and records against independent libraries run by node: @noble/ciphers,
// @noble/hashes and cborg.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmora_crypto/encryption.hpp"
#include "velmora_crypto/envelope.hpp"
#include "velmora_crypto/primitives.hpp"
#include "velmora_crypto/v2.hpp"
#include "velmora_dcbor/dcbor.hpp"
#include "velmora_test/hex.hpp"
#include "velmora_test/oracle.hpp"

namespace velmora_crypto {
namespace {

using nlohmann::json;
using velmora_test::hex;
using velmora_test::oracle;
using velmora_test::unhex;
using Bytes = std::vector<std::uint8_t>;
namespace cbor = velmora_dcbor;

// Byte i is seed + 31 * i truncated to eight bits, so seed 1 gives 0x01, 0x20, 0x3f and so on, and
// each seed gives distinct inputs that repeat the same way on every run without a random source.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + 31 * i);
    return b;
}

// The oracle's typed form of a value.
json typed(const cbor::Value& v) {
    // Unsigned integers are sent as decimal strings rather than JSON numbers, so values above
    // 2^53, such as the sender_seq near 2^64 below, reach node exactly.
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return {{"u", std::to_string(*u)}};
    // The Negative's stored n field is sent as is, so the oracle must read it with the same
    // meaning our codec gives it.
    if (const auto* n = std::get_if<cbor::Negative>(&v.data)) return {{"n", std::to_string(n->n)}};
    if (const auto* b = std::get_if<cbor::Bytes>(&v.data)) return {{"b", hex(*b)}};
    if (const auto* t = std::get_if<std::string>(&v.data)) return {{"t", *t}};
    if (const auto* a = std::get_if<cbor::Array>(&v.data)) {
        json out = json::array();
        for (const auto& item : *a)
            out.push_back(typed(item));
        return {{"a", out}};
    }
    // Each map entry becomes a [key, value] pair in the map's stored order, so a difference in
    // entry order shows up as unequal JSON.
    if (const auto* m = std::get_if<cbor::Map>(&v.data)) {
        json out = json::array();
        for (const auto& e : *m)
            out.push_back(json::array({typed(e.key), typed(e.value)}));
        return {{"m", out}};
    }
    // Anything that is not one of the earlier alternatives must be a Simple, or std::get throws; a
    // Simple that is neither Null nor True is sent as false.
    const auto s = std::get<cbor::Simple>(v.data);
    if (s == cbor::Simple::Null) return {{"s", nullptr}};
    return {{"s", s == cbor::Simple::True}};
}

// Gives one envelope per seed, with fields sized to hit CBOR edge cases: sender_seq within 16 of
// 2^64 (seed 9 gives 0xfffffffffffffff1), a parent id of 1 << 40, and an empty parent id with
// count 0.
envelope::ChatEnvelope sample_envelope(std::uint8_t seed, std::size_t ciphertext) {
    envelope::ChatEnvelope e;
    e.envelope_id = pattern(16, seed);
    e.room_id = pattern(32, seed + 1);
    e.sender_id = pattern(32, seed + 2);
    e.sender_seq = 0xfffffffffffffff0ULL + seed % 8;
    e.prev_sender_hash = pattern(32, seed + 3);
    e.causal_parents = {{pattern(3, seed), 24}, {pattern(1, seed), 1ULL << 40}, {{}, 0}};
    e.epoch = seed * 1000;
    e.opaque_7 = 1;
    e.ciphertext = pattern(ciphertext, seed + 4);
    e.created_at = 1763164800 + seed;
    e.expires_at = 1763251200 + seed;
    e.signature = pattern(64, seed + 5);
    return e;
}

// Our envelopes decode under cborg's strict options to the same values, and cborg's RFC 8949
// encoding of them is our bytes; maps cborg makes (keys in any order given to it, an extra key,
// texts, negatives) decode with ours to the same values.
TEST(ChatReference, CborgAgreesWithOurEncodingAndDecoding) {
    // Seeds 0 to 5 give ciphertexts of 0, 97, 194, 291, 388 and 485 bytes, so the byte-string
    // length sits in the header, then in one extra byte, then in two.
    std::vector<Bytes> ours;
    for (std::uint8_t seed = 0; seed < 6; ++seed)
        ours.push_back(*sample_envelope(seed, seed * 97u).encode());
    ours.push_back(sample_envelope(9, 300).signable_bytes());
    // This entry must stay last: the decode loop below stops one short of it, and the refusal
    // checks read ours.back().
    ours.push_back(*v2::encode_text_message("m", 1, "x"));  // not CBOR: both must refuse

    json request = {{"decode", json::array()}, {"encode", json::array()}};
    for (const auto& b : ours)
        request["decode"].push_back(hex(b));

    // Values for cborg to encode: key order scrambled, nested, every integer width.
    cbor::Map scrambled;
    // Keys go in out of order and cover every integer width: 0 and 10 fit the header, 24 takes one
    // byte, 300 takes two, and 2^33 needs eight.
    for (std::uint64_t k : {10ULL, 0ULL, 300ULL, 24ULL, 1ULL << 33})
        scrambled.push_back(cbor::entry(k, cbor::Value::uint(k * 3)));
    scrambled.push_back(cbor::entry(
        5, cbor::Value::array({cbor::Value::text("grüß"), cbor::Value::negative(1000),
                               cbor::Value::bytes(pattern(300, 1)), cbor::Value::boolean(false)})));
    std::vector<cbor::Value> to_encode = {cbor::Value::map(scrambled),
                                          sample_envelope(3, 20).to_cbor()};
    // This is an envelope map with an unknown key 12 added; its cborg encoding is decoded as an
    // envelope further down.
    auto with_extra = sample_envelope(4, 5).to_cbor();
    std::get<cbor::Map>(with_extra.data).push_back(cbor::entry(12, cbor::Value::text("later")));
    to_encode.push_back(with_extra);
    for (const auto& v : to_encode)
        request["encode"].push_back(typed(v));

    // The oracle answers each decode entry with canonical hex and a typed value, or with an error,
    // and each encode entry with a hex string, in request order.
    const auto result = oracle("chat_cbor", request);
    // i + 1 < size skips the final non-CBOR entry, which is checked only for refusal.
    for (std::size_t i = 0; i + 1 < ours.size(); ++i) {
        const auto& row = result["decode"][i];
        ASSERT_FALSE(row.contains("error")) << i << ": " << row["error"];
        // When cborg's canonical re-encoding equals our bytes, our encoder already writes cborg's
        // key order and shortest lengths.
        EXPECT_EQ(row["canonical"], hex(ours[i])) << i;
        EXPECT_EQ(row["value"], typed(*cbor::decode(ours[i]))) << i;
    }
    EXPECT_TRUE(result["decode"].back().contains("error"));
    EXPECT_FALSE(cbor::decode(ours.back()));

    // Both checks must hold: cborg's bytes decode with ours to the value of our own round trip,
    // and our encoding of the scrambled map matches cborg's byte for byte, so encode must sort the
    // keys.
    for (std::size_t i = 0; i < to_encode.size(); ++i) {
        const auto theirs = unhex(result["encode"][i].get<std::string>());
        auto decoded = cbor::decode(theirs);
        ASSERT_TRUE(decoded) << i << ": " << decoded.error();
        EXPECT_EQ(typed(*decoded), typed(cbor::decode(cbor::encode(to_encode[i])).value())) << i;
        EXPECT_EQ(hex(cbor::encode(to_encode[i])), hex(theirs)) << i;
    }
    // Index 2 is with_extra. Re-encoding it equal to the plain envelope shows decode accepts the
    // unknown key 12 and leaves it out of the envelope.
    auto extra = envelope::ChatEnvelope::decode(unhex(result["encode"][2].get<std::string>()));
    ASSERT_TRUE(extra);
    EXPECT_EQ(hex(*extra->encode()), hex(*sample_envelope(4, 5).encode()));
}

TEST(ChatReference, PerMessageKeysNoncesAndCipherMatchNoble) {
    json request = {{"hkdf", json::array()}, {"sha256", json::array()}, {"chacha", json::array()}};
    struct Case {
        Bytes epoch_key, sender;
        std::uint64_t seq, epoch;
        Bytes plaintext;
    };
    std::vector<Case> cases = {
        {pattern(32, 1), pattern(32, 2), 0, 0, {}},
        {pattern(32, 3), {}, 1, 2, pattern(1, 9)},
        {pattern(32, 4), pattern(7, 5), 0xffffffffffffffffULL, 1ULL << 40, pattern(1024, 6)},
    };
    std::vector<Bytes> ciphertexts;
    for (const auto& c : cases) {
        // The context is both the HKDF info and the SHA-256 input; the nonce is checked against
        // the first 12 bytes of that hash, which is 24 hex characters.
        const auto ctx = encryption::message_context(c.sender, c.seq, c.epoch);
        // No salt is sent, so the oracle's HKDF-SHA256 runs unsalted on the epoch key and returns
        // 32 bytes.
        request["hkdf"].push_back({{"ikm", hex(c.epoch_key)}, {"info", hex(ctx)}, {"length", 32}});
        request["sha256"].push_back(hex(ctx));
        auto key = *encryption::derive_message_key(
            std::span<const std::uint8_t, 32>(c.epoch_key.data(), 32), c.sender, c.seq, c.epoch);
        const auto nonce = encryption::derive_nonce(c.sender, c.seq, c.epoch);
        request["chacha"].push_back({{"key", hex(key.span())},
                                     {"nonce", hex(nonce)},
                                     {"aad", ""},
                                     {"plaintext", hex(c.plaintext)}});
        // The ciphertext is kept so the oracle's ChaCha20-Poly1305 output, tag included, can be
        // compared byte for byte.
        ciphertexts.push_back(
            *encryption::encrypt(key.span(), c.sender, c.seq, c.epoch, c.plaintext));
    }
    const auto result = oracle("chat_ciphers", request);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The key is derived again from the same inputs, so the check also covers the derivation
        // giving the same result on every call.
        auto key = *encryption::derive_message_key(
            std::span<const std::uint8_t, 32>(c.epoch_key.data(), 32), c.sender, c.seq, c.epoch);
        EXPECT_EQ(hex(key.span()), result["hkdf"][i]) << i;
        EXPECT_EQ(hex(encryption::derive_nonce(c.sender, c.seq, c.epoch)),
                  result["sha256"][i].get<std::string>().substr(0, 24))
            << i;
        EXPECT_EQ(hex(ciphertexts[i]), result["chacha"][i]) << i;
    }
}

TEST(ChatReference, TransportRecordsAndTopicsMatchNoble) {
    const auto key = pattern(32, 77);
    const std::span<const std::uint8_t, 32> k(key.data(), 32);
    const std::vector<Bytes> messages = {*v2::encode_text_message("id", 5, "hello"),
                                         pattern(40, 2)};
    const auto record = *v2::encode_transport_request(k, "req-7", messages);
    // Strip the compact length (two bytes here), then nonce | ciphertext | tag.
    const std::span<const std::uint8_t> content = std::span(record).subspan(2);
    // This rebuilds the record's plaintext: a leading 0 byte, the encoded request id, then the
    // encoded messages. Sealing it under the record's own nonce must give the rest of the record.
    Bytes plain = {0};
    ASSERT_TRUE(v2::encode_string(plain, "req-7"));
    ASSERT_TRUE(v2::encode_vec_of_bytes(plain, messages));

    const auto a = pattern(32, 10), b = pattern(32, 11), secret = pattern(32, 12);
    const std::span<const std::uint8_t, 32> sa(a.data(), 32), sb(b.data(), 32);
    const Bytes extra = {'d', 'e', 'v'};
    // The session input is the label bytes followed by the parameter bytes. Its keyed BLAKE2b
    // under secret is what chat_request_session_topic must return.
    Bytes session_input = {'c', 'h', 'a', 't', '-', 'r', 'e', 'q', 'u', 'e', 's', 't'};
    const auto params = v2::chat_request_session_id_params(sa, extra, sb, std::nullopt);
    session_input.insert(session_input.end(), params.begin(), params.end());

    json request = {
        {"aes_gcm",
         {{{"key", hex(key)},
           {"nonce", hex(content.first(12))},
           {"aad", ""},
           {"plaintext", hex(plain)}},
          {{"key", hex(key)},
           {"nonce", hex(pattern(12, 1))},
           {"aad", ""},
           {"plaintext", hex(pattern(1024, 3))}}}},
        {"blake2b_keyed", {{{"key", hex(secret)}, {"data", hex(session_input)}}}},
    };
    const auto result = oracle("chat_ciphers", request);
    EXPECT_EQ(hex(content.subspan(12)), result["aes_gcm"][0]);
    // This second AES-256-GCM case checks the primitive alone, on a 1024-byte plaintext with empty
    // AAD.
    EXPECT_EQ(
        hex(*primitives::aes256gcm_seal(
            k, std::span<const std::uint8_t, 12>(pattern(12, 1).data(), 12), {}, pattern(1024, 3))),
        result["aes_gcm"][1]);
    const auto topic = *v2::chat_request_session_topic(secret, sa, extra, sb, std::nullopt);
    EXPECT_EQ(hex(topic), result["blake2b_keyed"][0]);

    // Full and day topics: BLAKE2b-256 of compact(12) ++ "chat-request" ++ account ++ suffix.
    const Bytes day = {3, 0, 0, 0, 0, 0, 0, 0};
    const auto topics = oracle(
        "blake2b", {{"topics",
                     {{{"label", "chat-request"}, {"account", hex(a)}, {"suffix", ""}},
                      {{"label", "chat-request"}, {"account", hex(a)}, {"suffix", hex(day)}}}}});
    EXPECT_EQ(hex(v2::chat_request_full_topic(sa)), topics["topics"][0]);
    EXPECT_EQ(hex(v2::chat_request_day_topic(sa, 3)), topics["topics"][1]);
}

}  // namespace
}  // namespace velmora_crypto
