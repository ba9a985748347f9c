// Chat peers and first-generation chat requests and room messages, in process; the
// chat-request-fixture command as a process, its document checked by independent libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillon/chat_peer.hpp"
#include "quillon/hexutil.hpp"
#include "quillon/material.hpp"
#include "quillon/output.hpp"
#include "quillon_test/chat_peers.hpp"
#include "quillon_test/run.hpp"
#include "quillon_test/temp_folder.hpp"
#include "velmora_test/oracle.hpp"

namespace {

using namespace quillon_test;

using nlohmann::json;
using quillon::ChatPeer;
using quillon_test::run_quillon;
using Bytes = std::vector<std::uint8_t>;

// Copies each character of `s` into a byte vector, so a dumped JSON document becomes request data;
// an empty string gives an empty vector.
Bytes bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Writes each byte as a JSON integer from 0 to 255, which is the array form these request
// documents use for ciphertext, payload, signature and signer key.
json byte_array(std::span<const std::uint8_t> b) {
    return json(std::vector<int>(b.begin(), b.end()));
}

// Builds requests from alice_ to bob_ and checks them as bob_, with carol_ as the third party
// whose keys, accounts and sessions must be refused.
class ChatPeers : public ThreePeers {
  protected:
    // One engine shared by `verify` and the room-message tests, so every decryption in a test goes
    // through the same instance.
    velmora_mobile::MobileChatEngine engine_;

    // Opens `data` as bob_ receiving from alice_ and folds the result into "ok" or the error
    // message, so each case compares a single string; the default "hello" matches the text that
    // `edit_outer` and `payload` produce.
    std::string verify(const Bytes& data, const std::string& text = "hello") {
        auto r = quillon::decrypt_and_verify_chat_request(data, *bob_, *alice_, engine_, text);
        return r ? "ok" : r.error().message();
    }
    // Alice's request with its encrypted (outer) document edited.
    Bytes edit_outer(const std::function<void(json&)>& edit) {
        // Starts from a genuine request each time and re-serialises it after the edit, so a
        // failure comes only from the edited field.
        auto data = quillon::build_chat_request(*alice_, *bob_, "hello");
        auto doc = json::parse(data->begin(), data->end());
        edit(doc);
        return bytes(doc.dump());
    }
    // A request whose signed document Alice builds by hand, encrypted to Bob.
    Bytes encrypt_signed(const json& signed_request) {
        // Encrypts a hand-built signed document straight to bob_'s identifier key, skipping
        // `build_chat_request`, so that signed documents the builder would never emit can still
        // reach bob_'s checks.
        auto c =
            alice_->wallet->chat_p256_encrypt(bob_->identifier_key, bytes(signed_request.dump()));
        json doc = {{"ciphertext", byte_array(*c)},
                    {"encrypted", true},
                    {"senderIdentifierKey", quillon::hex(alice_->identifier_key)}};
        return bytes(doc.dump());
    }
    // The inner fields Alice signs; `account_hex` is taken as given, so a caller can pass it in
    // another letter case.
    json payload(const std::string& account_hex) {
        return {{"senderAccountId", account_hex}, {"text", "hello"}, {"type", "chat_request"}};
    }
    // Always signs with Alice's chat key; `signer` changes only the advertised signerPubkey, so a
    // different signer gives a real signature under the wrong key.
    json sign(const json& p, std::optional<Bytes> signer = std::nullopt) {
        auto pb = bytes(p.dump());
        auto sig = alice_->wallet->chat_sign(pb);
        Bytes who = signer.value_or(Bytes(alice_->account_id.begin(), alice_->account_id.end()));
        return {{"payload", byte_array(pb)},
                {"signature", byte_array(*sig)},
                {"signerPubkey", byte_array(who)}};
    }
};

TEST_F(ChatPeers, MaterialMustBelongToItsMnemonic) {
    auto m = chat_material(kAlicePhrase, "alice.0001");
    // Flipping the lowest bit of the first account byte leaves the mnemonic unchanged, so
    // `from_material` must re-derive the account and find the difference.
    m.account_id[0] ^= 1;
    auto r = ChatPeer::from_material("alice", std::move(m));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "alice material account does not match wallet derivation");

    // A fresh copy is needed because `m` was moved. The name passed in ("bob") only sets the
    // prefix of the error text; the key check itself fails because byte 64 was flipped.
    m = chat_material(kAlicePhrase, "alice.0001");
    m.identifier_key[64] ^= 1;
    r = ChatPeer::from_material("bob", std::move(m));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bob material identifier key does not match wallet derivation");

    // The account id is the public key of the account keypair, and the separate chat public key is
    // 32 bytes long.
    EXPECT_EQ(alice_->keypair.public_key(), alice_->account_id);
    EXPECT_EQ(alice_->chat_public_key.size(), 32u);
}

TEST_F(ChatPeers, ChatRequestVerifiesAndRejectsEachFault) {
    auto first = quillon::build_chat_request(*alice_, *bob_, "hello");
    auto second = quillon::build_chat_request(*alice_, *bob_, "hello");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);  // fresh nonce every time
    EXPECT_EQ(verify(*first), "ok");
    EXPECT_EQ(verify(*second), "ok");
    // The same request is decrypted and signed correctly, so the only remaining failure is the
    // text that bob_ expected.
    EXPECT_EQ(verify(*first, "other"), "chat request text mismatch");

    // The upper-case copy shows that the outer key is parsed as hex rather than compared as text.
    const std::string alice_hex = quillon::hex(alice_->identifier_key);
    std::string upper = alice_hex;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::string expected;
    };
    // Outer-document edits. A 0x prefix, upper case and unknown scheme/version fields are all
    // accepted. `encrypted` must be the boolean true, so the string "true" counts as not
    // encrypted. A null key is reported as missing, and an odd-length key fails while the hex is
    // being parsed.
    const Case cases[] = {
        {"0x prefix", [&](json& d) { d["senderIdentifierKey"] = "0x" + alice_hex; }, "ok"},
        {"upper case", [&](json& d) { d["senderIdentifierKey"] = upper; }, "ok"},
        {"scheme and version",
         [](json& d) {
             d["scheme"] = "x";
             d["version"] = 9;
         },
         "ok"},
        {"encrypted as text", [](json& d) { d["encrypted"] = "true"; },
         "chat request is not encrypted"},
        {"null key", [](json& d) { d["senderIdentifierKey"] = nullptr; },
         "missing senderIdentifierKey"},
        {"odd key", [](json& d) { d["senderIdentifierKey"] = "abc"; }, "hex string has odd length"},
        {"other key",
         [&](json& d) { d["senderIdentifierKey"] = quillon::hex(carol_->identifier_key); },
         "sender identifier key mismatch"},
        {"no ciphertext", [](json& d) { d.erase("ciphertext"); }, "missing ciphertext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify(edit_outer(c.edit)), c.expected) << c.name;

    // A stranger's ciphertext: read with bounded nesting, a wrong value quoted by its first bytes.
    auto with_ciphertext = [&](const std::string& ciphertext) {
        // The document is assembled as raw text so that the ciphertext can be any JSON at all,
        // including nesting that a json object would never be built with.
        return bytes(R"({"encrypted":true,"senderIdentifierKey":")" + alice_hex +
                     R"(","ciphertext":)" + ciphertext + "}");
    };
    // 1 << 20 = 1048576 'x' characters. With its two quotes the value is 1048578 bytes, and the
    // error quotes only its first bytes, followed by an ellipsis and that total size.
    const std::string megabyte(1 << 20, 'x');
    const struct {
        const char* name;
        std::string ciphertext, expected;
    } hostile[] = {
        {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'),
         "parse error at line 1, column 250: nested deeper than 64 levels"},
        {"nested value", "[[[[1]]]]", "invalid value: [[[1]]], expected u8"},
        {"past a byte", "[1,256]", "invalid value: 256, expected u8"},
        {"negative", "[-1]", "invalid value: -1, expected u8"},
        {"float", "[1.0]", "invalid value: 1.0, expected u8"},
        {"a megabyte", "[\"" + megabyte + "\"]",
         "invalid value: \"" + megabyte.substr(0, 255) +
             "\xe2\x80\xa6 (1048578 bytes), expected u8"},
        {"not an array", "{}", "invalid type: object, expected a sequence"},
    };
    // With the 64-level depth limit, a document 100000 arrays deep is refused at parse time, and
    // every element that is not an integer from 0 to 255 is named in the error.
    for (const auto& c : hostile)
        EXPECT_EQ(verify(with_ciphertext(c.ciphertext)), c.expected) << c.name;

    // Encrypted to someone else: Bob's decryption fails with the facade's message.
    auto to_carol = quillon::build_chat_request(*alice_, *carol_, "hello");
    // Bob cannot decrypt a request sealed for carol_; only "not ok" is asserted, because the
    // message comes from the facade.
    EXPECT_NE(verify(*to_carol), "ok");

    const std::string account_hex = quillon::hex(alice_->account_id);
    EXPECT_EQ(verify(encrypt_signed(sign(payload(account_hex)))), "ok");
    std::string upper_account = account_hex;
    for (auto& c : upper_account)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Unlike senderIdentifierKey, the signed senderAccountId is compared as text, so the
    // upper-case hex of the same account is refused.
    EXPECT_EQ(verify(encrypt_signed(sign(payload(upper_account)))), "sender account id mismatch");
    // The signature is still Alice's, but signerPubkey names Carol, and the result is the pubkey
    // mismatch rather than a signature failure.
    EXPECT_EQ(verify(encrypt_signed(sign(payload(account_hex), Bytes(carol_->account_id.begin(),
                                                                     carol_->account_id.end())))),
              "signer pubkey mismatch");
    auto tampered = sign(payload(account_hex));
    // Flipping the low bit of the third payload byte after signing means the signature no longer
    // covers the payload.
    tampered["payload"][2] = tampered["payload"][2].get<int>() ^ 1;
    EXPECT_EQ(verify(encrypt_signed(tampered)), "chat request sr25519 signature failed");
    auto no_signature = sign(payload(account_hex));
    no_signature.erase("signature");
    EXPECT_EQ(verify(encrypt_signed(no_signature)), "missing signature");
    auto not_request = payload(account_hex);
    // A payload that is correctly signed but whose type is not chat_request is refused.
    not_request["type"] = "chat_response";
    EXPECT_EQ(verify(encrypt_signed(sign(not_request))), "payload is not chat_request");
}

TEST_F(ChatPeers, RoomMessagesAndSessions) {
    // `a` and `b` are the two ends of the Alice–Bob session, and `c` is Alice's session with
    // Carol; only `a` and `b` should derive the same AES key.
    auto a = alice_->wallet->chat_p256_session(bob_->account_id, bob_->identifier_key, std::nullopt,
                                               std::nullopt);
    auto b = bob_->wallet->chat_p256_session(alice_->account_id, alice_->identifier_key,
                                             std::nullopt, std::nullopt);
    auto c = alice_->wallet->chat_p256_session(carol_->account_id, carol_->identifier_key,
                                               std::nullopt, std::nullopt);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(quillon::ensure_sessions_match(*a, *b));
    auto mismatch = quillon::ensure_sessions_match(*c, *b);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(), "P-256 AES keys differ");

    // Alice seals under her own session_id, which `open` below passes as bob's peer_session_id;
    // the same text is sent twice so the two envelopes can be compared.
    auto one =
        quillon::build_room_message(engine_, *alice_, a->session_id, a->aes_key.span(), "hi \"x\"");
    auto two =
        quillon::build_room_message(engine_, *alice_, a->session_id, a->aes_key.span(), "hi \"x\"");
    ASSERT_TRUE(one && two);
    // Two messages never share a sequence number, so never a key and nonce.
    EXPECT_NE(engine_.decode_envelope(*one)->sender_seq, engine_.decode_envelope(*two)->sender_seq);

    // Opens `data` as bob_, with `room` as the expected room id, `key` as the expected envelope
    // signing key and Alice as the expected sender. Errors carry an "error: " prefix so they never
    // equal a plaintext.
    auto open = [&](const Bytes& data, std::span<const std::uint8_t> room,
                    std::span<const std::uint8_t> key) {
        auto r = quillon::decrypt_room_message(engine_, data, room, b->aes_key.span(),
                                               alice_->account_id, key);
        return r ? *r : "error: " + r.error().message();
    };
    EXPECT_EQ(open(*one, b->peer_session_id, alice_->chat_public_key), "hi \"x\"");
    EXPECT_EQ(open(*two, b->peer_session_id, alice_->chat_public_key), "hi \"x\"");
    // bob's own session_id is not the room Alice wrote to.
    EXPECT_EQ(open(*one, b->session_id, alice_->chat_public_key), "error: room id mismatch");
    // The right room with Carol's chat key fails on the envelope signature.
    EXPECT_EQ(open(*one, b->peer_session_id, carol_->chat_public_key),
              "error: envelope signature failed");
    auto other = quillon::decrypt_room_message(engine_, *one, b->peer_session_id, b->aes_key.span(),
                                               carol_->account_id, alice_->chat_public_key);
    // Expecting Carol as the sender is refused even though the room, AES key and signing key all
    // match.
    EXPECT_EQ(other.error().message(), "envelope sender mismatch");

    // Wraps the text in double quotes and escapes `"`, `\` and newline: a"b\c⏎d becomes
    // "a\"b\\c\nd".
    EXPECT_EQ(quillon::quoted_text("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
}

class ChatRequestFixture : public ::testing::Test {
  protected:
    // Each test gets fresh material files for Alice ("alice.0001") and Bob ("bob.0002") in its own
    // temporary folder.
    void SetUp() override {
        sender_ = folder_.write("sender.json",
                                chat_material(kAlicePhrase, "alice.0001").file_json().dump());
        recipient_ = folder_.write("recipient.json",
                                   chat_material(kBobPhrase, "bob.0002").file_json().dump());
    }
    json fixture(const std::string& dialect) {
        velmora_test::ProcessOptions options;
        // The dialect decides the statement form: under "priority" field 1 is Priority, and under
        // "expiry" it is Expiry.
        options.env["COBREL_STATEMENT_STORE_DIALECT"] = dialect;
        auto r = run_quillon({"chat-request-fixture", "--sender", sender_, "--recipient",
                              recipient_, "--text", "hi \"there\"\n"},
                             options);
        // A successful run writes nothing to stderr, and stdout is exactly the pretty-printed
        // document followed by one newline.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto doc = json::parse(r.out);
        EXPECT_EQ(r.out, quillon::pretty_json(doc) + "\n");
        return doc;
    }
    quillon_test::TempFolder folder_{"quillon-fixture-test"};
    std::string sender_, recipient_;
};

TEST_F(ChatRequestFixture, DocumentCheckedByIndependentLibraries) {
    // Two runs with the same inputs keep the routing fields equal, while the encrypted data,
    // signable payload and signature differ.
    auto first = fixture("priority");
    auto second = fixture("priority");
    for (const char* key : {"channel", "topicHex", "pubkeyHex", "senderAccountIdHex",
                            "recipientAccountIdHex", "text"})
        EXPECT_EQ(first[key], second[key]) << key;
    for (const char* key : {"dataHex", "signablePayloadHex", "signatureHex"})
        EXPECT_NE(first[key], second[key]) << key;
    EXPECT_EQ(first["text"], "hi \"there\"\n");
    // The statement is signed with the sender's account key, so pubkeyHex equals
    // senderAccountIdHex.
    EXPECT_EQ(first["pubkeyHex"], first["senderAccountIdHex"]);
    auto bob = chat_peer(kBobPhrase, "bob");
    // The channel is derived from the recipient's account.
    EXPECT_EQ(first["channel"], "chat-request:" + quillon::hex(bob.account_id));

    auto expiry = fixture("expiry");
    auto checks = velmora_test::oracle(
        "chat_request_fixture", {{"dialect", "priority"}, {"fixture", first}, {"fieldCount", 4}});
    auto expiry_checks = velmora_test::oracle(
        "chat_request_fixture", {{"dialect", "expiry"}, {"fixture", expiry}, {"fieldCount", 4}});
    // Both dialects get the same checks: a valid signature, an Sr25519 proof in field 0, a topic
    // in field 2 and data in field 3, with the last two equal to the document's hex fields once
    // the 0x prefix is removed.
    for (const auto& [doc, check] : {std::pair{first, checks}, std::pair{expiry, expiry_checks}}) {
        EXPECT_TRUE(check["signature"].get<bool>());
        const auto& fields = check["fields"];
        ASSERT_EQ(fields.size(), 4u) << check.dump();
        EXPECT_EQ(fields[0]["kind"], "Sr25519");
        EXPECT_EQ(fields[2]["type"], "Topic1");
        EXPECT_EQ("0x" + fields[2]["value"].get<std::string>(), doc["topicHex"]);
        EXPECT_EQ(fields[3]["type"], "Data");
        EXPECT_EQ("0x" + fields[3]["value"].get<std::string>(), doc["dataHex"]);
        // The data is a request Bob accepts from Alice.
        auto data = quillon::parse_hex_vec(doc["dataHex"].get<std::string>());
        auto alice = chat_peer(kAlicePhrase, "alice");
        EXPECT_TRUE(quillon::decrypt_and_verify_chat_request(
            *data, bob, alice, velmora_mobile::MobileChatEngine{}, "hi \"there\"\n"));
    }
    EXPECT_EQ(checks["fields"][1], json({{"type", "Priority"}, {"value", 0}}));
    EXPECT_EQ(expiry_checks["fields"][1]["type"], "Expiry");
    // The expiry value arrives as a decimal string. Its low 32 bits must be zero and its high half
    // above 1700000000; for example, 1800000000 << 32 passes.
    const auto packed = std::stoull(expiry_checks["fields"][1]["value"].get<std::string>());
    EXPECT_EQ(packed & 0xffffffffu, 0u);
    EXPECT_GT(packed >> 32, 1700000000u);

    // A signature over another payload does not verify (the check can fail).
    auto tampered = first;
    // A valid signature taken from the second run does not match the first run's payload, so the
    // oracle must report false.
    tampered["signatureHex"] = second["signatureHex"];
    EXPECT_FALSE(velmora_test::oracle("chat_request_fixture", {{"dialect", "priority"},
                                                               {"fixture", tampered},
                                                               {"fieldCount", 4}})["signature"]
                     .get<bool>());
}

TEST_F(ChatRequestFixture, ArgumentErrorsPrintNothing) {
    auto bad =
        folder_.write("bad.json", chat_material(kAlicePhrase, "alice.0001").file_json().dump());
    {
        // Bob's account id replaces Alice's, so the material no longer matches its own mnemonic;
        // the write overwrites the same bad.json path.
        auto doc = json::parse(chat_material(kAlicePhrase, "alice.0001").file_json().dump());
        doc["accountIdHex"] =
            quillon::hex_prefixed(chat_material(kBobPhrase, "bob.0001").account_id);
        bad = folder_.write("bad.json", doc.dump());
    }
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An empty argument list reports the missing sender first. A trailing "--sender" with no value
    // is also reported as missing --sender. A missing file fails at the read, and its message
    // begins with the path.
    const Case cases[] = {
        {{}, "missing --sender"},
        {{"--sender", sender_, "--verbose", "x"}, "unexpected chat-request-fixture arg: --verbose"},
        {{"--sender", sender_, "--recipient", recipient_}, "missing --text"},
        {{"--recipient", recipient_, "--text", "t", "--sender"}, "missing --sender"},
        {{"--sender", bad, "--recipient", recipient_, "--text", "t"},
         "sender material account does not match wallet derivation"},
        {{"--sender", sender_, "--recipient", folder_.dir().string() + "/none.json", "--text", "t"},
         "read " + folder_.dir().string() + "/none.json"},
    };
    // Every failure exits with status 1 and prints nothing on stdout. stderr must begin with
    // "Error: " followed by the message and a newline, and any text after that line is allowed.
    for (const auto& c : cases) {
        std::vector<std::string> args{"chat-request-fixture"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_quillon(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error: " + c.error + "\n", 0), 0u) << r.err;
    }
}

}  // namespace
