// Second-generation chat statements built for one peer and decoded from the other's side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/chat_v2.hpp"
#include "quillon/material.hpp"
#include "quillon_test/chat_peers.hpp"
#include "velmora_chain/statement_store/proof.hpp"

namespace {

using namespace quillon_test;

using quillon::ChatPeer;
namespace ss = velmora_encoding::statement_store;

// Decodes the bytes a builder returned, with false as the decoder's second argument; a decode
// failure is recorded as a non-fatal failure carrying the decoder's error text.
ss::Statement decode(const std::vector<std::uint8_t>& bytes) {
    auto s = velmora_chain::statement_store::decode_verified_statement(bytes, false);
    EXPECT_TRUE(s) << s.error();
    return *s;
}

// Adds one engine to the three peers alice_, bob_ and carol_. Every build and decode in a test
// shares it, so both sides use the same engine.
class ChatV2 : public ThreePeers {
  protected:
    velmora_mobile::MobileChatEngine engine_;
    // Alice's end of a chat is session(alice, bob) and Bob's is session(bob, alice): the first
    // peer's wallet opens the session toward the second peer's account id and identifier key, with
    // both optional arguments left empty.
    velmora_mobile::MobileChatP256Session session(const ChatPeer& a, const ChatPeer& b) {
        return *a.wallet->chat_p256_session(b.account_id, b.identifier_key, std::nullopt,
                                            std::nullopt);
    }
};

TEST_F(ChatV2, ChatRequestStatement) {
    auto a = session(*alice_, *bob_);
    auto one = quillon::build_v2_chat_request_statement(engine_, *alice_, bob_->account_id,
                                                        bob_->identifier_key, a, "req-1", "hi");
    auto two = quillon::build_v2_chat_request_statement(engine_, *alice_, bob_->account_id,
                                                        bob_->identifier_key, a, "req-1", "hi");
    ASSERT_TRUE(one && two) << one.error().message();
    // Identical inputs still give different bytes, so two builds of one request do not compare
    // equal.
    EXPECT_NE(*one, *two);
    auto s = decode(*one);
    EXPECT_EQ(s.signer, alice_->account_id);
    // There are three topics: the first is Bob's full request topic as the engine computes it, and
    // the channel repeats the third.
    ASSERT_EQ(s.topics.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(s.topics[0].begin(), s.topics[0].end()),
              *engine_.v2_chat_request_full_topic(bob_->account_id));
    EXPECT_EQ(s.channel, s.topics[2]);
    EXPECT_GT(s.priority, 0u);  // the low half of the expiry: seconds since the chat epoch
    auto r = quillon::decode_v2_chat_request_statement(s, *bob_, *alice_, engine_);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->message_id, "req-1");
    EXPECT_EQ(r->welcome_text, "hi");
    // Decoding takes a recipient and then a sender: naming Carol as sender fails on the outer
    // encryption key, and Carol as recipient cannot decode at all.
    auto wrong = quillon::decode_v2_chat_request_statement(s, *bob_, *carol_, engine_);
    EXPECT_EQ(wrong.error().message(), "outer request encryption pubkey mismatch");
    EXPECT_FALSE(quillon::decode_v2_chat_request_statement(s, *carol_, *alice_, engine_));

    // The expiry keeps all ones in the high 32 bits and puts the seconds after 1763164800 in the
    // low 32 bits. 30 seconds later gives 0x1E and 86430 later gives 86430, while an earlier time
    // such as 5 gives a low half of zero rather than wrapping.
    EXPECT_EQ(quillon::v2_statement_expiry(1763164800 + 30), 0xFFFFFFFF0000001Eull);
    EXPECT_EQ(quillon::v2_statement_expiry(1763164800 + 86430), 0xFFFFFFFF00000000ull + 86430);
    EXPECT_EQ(quillon::v2_statement_expiry(5), 0xFFFFFFFF00000000ull);
    EXPECT_EQ(quillon::as_topic(std::vector<std::uint8_t>(31), "request channel").error().message(),
              "request channel must be 32 bytes, got 31");
}

// A request built on Alice's session carries one topic, the peer_session_id of Bob's session, and
// Bob's session opens it; decoding it as a response fails with text naming the request id.
TEST_F(ChatV2, TransportStatements) {
    auto a = session(*alice_, *bob_);
    auto b = session(*bob_, *alice_);
    auto text = engine_.v2_encode_text_message("a-body", 1, "hello");
    auto request =
        quillon::build_v2_transport_request_statement(engine_, *alice_, a, "a-msg", {*text});
    ASSERT_TRUE(request) << request.error().message();
    auto s = decode(*request);
    ASSERT_EQ(s.topics.size(), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(s.topics[0].begin(), s.topics[0].end()), b.peer_session_id);
    auto messages = quillon::decode_v2_transport_messages(s, b, engine_);
    ASSERT_TRUE(messages) << messages.error().message();
    EXPECT_EQ(messages->first, "a-msg");
    ASSERT_EQ(messages->second.size(), 1u);
    EXPECT_EQ(messages->second[0].content.kind,
              velmora_mobile::MobileV2ChatMessageContent::Kind::Text);
    EXPECT_EQ(messages->second[0].content.text, "hello");
    EXPECT_EQ(quillon::decode_v2_transport_response(s, b, engine_).error().message(),
              "expected transport response, got request a-msg");

    // Bob answers a-msg with code 0; Alice's session decodes the id and the code, and reading the
    // response as a request fails with both named.
    auto ack = quillon::build_v2_transport_response_statement(engine_, *bob_, b, "a-msg", 0);
    auto r = decode(*ack);
    auto code = quillon::decode_v2_transport_response(r, a, engine_);
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(*code, std::pair(std::string("a-msg"), std::uint8_t{0}));
    EXPECT_EQ(quillon::decode_v2_transport_messages(r, a, engine_).error().message(),
              "expected transport request, got response a-msg:0");

    // An empty message list still builds a statement, and it decodes to its id and no messages.
    auto empty = quillon::build_v2_transport_request_statement(engine_, *alice_, a, "none", {});
    auto none = quillon::decode_v2_transport_messages(decode(*empty), b, engine_);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->second.empty());
}

}  // namespace
