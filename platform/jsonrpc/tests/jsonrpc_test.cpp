#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace {

namespace rpc = velmora_jsonrpc;

std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonRpcRequest, EnvelopeWithAndWithoutParams) {
    EXPECT_EQ(rpc::request(1, "statement_submit", nlohmann::json::array({"0x01"})),
              R"({"id":1,"jsonrpc":"2.0","method":"statement_submit","params":["0x01"]})");
    EXPECT_EQ(rpc::request(7, "chain_getBlockHash"),
              R"({"id":7,"jsonrpc":"2.0","method":"chain_getBlockHash"})");
    EXPECT_EQ(rpc::request(2, "m\"x", nlohmann::json::object()),
              R"({"id":2,"jsonrpc":"2.0","method":"m\"x","params":{}})");
}

std::expected<void, rpc::Error> read(std::string_view text) {
    rpc::Reader reader;
    return reader.read(text);
}

TEST(JsonRpcReply, NestingIsBounded) {
    // Exactly the limit reads; one more level, or a 2 MB document of nested arrays, is refused.
    auto at_limit = read(nested(rpc::kMaxDepth, "1"));
    ASSERT_TRUE(at_limit) << at_limit.error().message();
    auto over = read(nested(rpc::kMaxDepth + 1, "1"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, rpc::Error::Kind::TooDeep);
    EXPECT_EQ(over.error().message(), "JSON nested deeper than 64 levels");
    auto objects = read([] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += R"({"a":)";
        return s + "1" + std::string(100, '}');
    }());
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().kind, rpc::Error::Kind::TooDeep);
    auto huge = read(nested(1 << 20));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, rpc::Error::Kind::TooDeep);
    // Unbalanced, it is refused all the same.
    EXPECT_FALSE(read(std::string(1 << 21, '[')));
}

TEST(JsonRpcReply, ValuesAndErrors) {
    rpc::Reader reader;
    ASSERT_TRUE(reader.read(
        R"({"jsonrpc":"2.0","id":1,"result":{"s":"x\u00e9","n":-3,"u":18446744073709551615,"f":1.5,"b":true,"z":null,"a":[1,"2"]},"dup":1,"dup":2})"));
    auto v = *reader.root();
    EXPECT_EQ(v.at("/result/s")->string(), "x\xc3\xa9");
    EXPECT_EQ(v.at("/result/n")->integer(), -3);
    EXPECT_FALSE(v.at("/result/n")->unsigned_integer());
    EXPECT_EQ(v.at("/result/u")->unsigned_integer(), 18446744073709551615ull);
    EXPECT_FALSE(v.at("/result/u")->integer());
    EXPECT_EQ(v.at("/result/f")->number(), 1.5);
    EXPECT_FALSE(v.at("/result/f")->integer());
    EXPECT_EQ(v.at("/result/b")->boolean(), true);
    EXPECT_TRUE(v.at("/result/z")->is_null());
    EXPECT_FALSE(v.at("/result/z")->string());
    EXPECT_EQ(v.at("/result/a")->text(), R"([1,"2"])");
    EXPECT_EQ(v.at("/result/a/1")->string(), "2");
    EXPECT_FALSE(v.at("/result/a/2"));
    EXPECT_FALSE(v.at("/result/a/01"));
    EXPECT_EQ(v.member("dup")->integer(), 2) << "a repeated key keeps its last value";
    EXPECT_EQ(v.at("/dup")->integer(), 2);
    EXPECT_EQ(v.member("result")->size(), 7u);
    EXPECT_STREQ(v.member("result")->kind_name(), "an object");
    EXPECT_FALSE(v.at("/result/s")->member("x")) << "a string has no members";

    for (std::string_view bad :
         {std::string_view(), std::string_view(""), std::string_view("not json"),
          std::string_view("{\"a\":1"), std::string_view("[1,]"), std::string_view("\"\xff\""),
          std::string_view("{} {}")}) {
        auto r = read(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, rpc::Error::Kind::Syntax) << bad;
        EXPECT_FALSE(r.error().message().empty());
    }
}

TEST(JsonRpcReply, TextOfAValueIsCompactAndItsExcerptBounded) {
    rpc::Reader reader;
    ASSERT_TRUE(
        reader.read("{\"b\": [1, -2, 18446744073709551615, 2.0, 1e300, 0.1, true, false, null],"
                    " \"a\": {\"q\": \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u007f\xc3\xa9\"}, \"e\": "
                    "[], \"o\": {}}"));
    EXPECT_EQ(reader.root()->text(),
              "{\"b\":[1,-2,18446744073709551615,2.0,1e+300,0.1,true,false,null],"
              "\"a\":{\"q\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f\xc3\xa9\"},\"e\":[],\"o\":{}}");
    EXPECT_EQ(reader.at("/a")->excerpt(), reader.at("/a")->text()) << "short: whole";

    // An 8 MiB error object is quoted by its first bytes and its length; the cut never splits a
    // character.
    const std::string big = R"({"error":{"message":")" + std::string(8 << 20, 'x') + R"("}})";
    ASSERT_TRUE(reader.read(big));
    const auto quoted = reader.at("/error")->excerpt();
    EXPECT_EQ(quoted, R"({"message":")" + std::string(rpc::kQuoteBytes - 12, 'x') +
                          "\xe2\x80\xa6 (" + std::to_string((8 << 20) + 14) + " bytes)");
    ASSERT_TRUE(reader.read("[\"" + std::string(9, 'a') + "\xc3\xa9\"]"));
    EXPECT_EQ(reader.root()->excerpt(12), "[\"" + std::string(9, 'a') + "\xe2\x80\xa6 (15 bytes)");

    // Nested to the limit, the text is written without recursion and reads back the same.
    const std::string deep = nested(rpc::kMaxDepth - 1, "{\"k\":[]}");
    ASSERT_TRUE(reader.read(deep)) << deep;
    EXPECT_EQ(reader.root()->text(), deep);
}

TEST(JsonRpcReader, ViewsIntoTheLastText) {
    rpc::Reader reader;
    ASSERT_TRUE(reader.read(
        R"({"method":"statement_statement","params":{"result":{"data":{"statements":["0xab",1,"0xcd"]}}}})"));
    EXPECT_EQ(reader.string_at("/method"), "statement_statement");
    EXPECT_FALSE(reader.string_at("/params"));
    EXPECT_TRUE(reader.has("/params/result"));
    EXPECT_FALSE(reader.has("/params/nothing"));
    auto list = reader.strings_at("/params/result/data/statements");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], "0xab");
    EXPECT_FALSE((*list)[1]);
    EXPECT_EQ((*list)[2], "0xcd");
    EXPECT_FALSE(reader.strings_at("/method"));
    EXPECT_EQ(reader.at("/params/result/data")->text(), R"({"statements":["0xab",1,"0xcd"]})");

    // A refused text leaves nothing to read; the reader keeps its limit for the next ones.
    ASSERT_FALSE(reader.read(nested(100)));
    EXPECT_FALSE(reader.has(""));
    ASSERT_TRUE(reader.read(std::string(100000, ' ') + "[\"" + std::string(70000, 'a') + "\"]"));
    EXPECT_EQ(reader.strings_at("")->at(0)->size(), 70000u);
    EXPECT_EQ(reader.read(nested(rpc::kMaxDepth + 1, "0")).error().kind, rpc::Error::Kind::TooDeep);
}

// The debug form error texts quote a member by: every kind, and a node's megabyte cut to its
// first bytes and its length.
TEST(JsonRpcReply, DebugFormOfAMember) {
    EXPECT_EQ(rpc::debug_form(std::nullopt), "None");
    rpc::Reader values;
    const std::string long_text(1 << 20, 'x');
    ASSERT_TRUE(values.read(R"([1,"a\"b\n",true,null,[2],{"k":"v"},")" + long_text + R"(",[")" +
                            long_text + R"("]])"));
    const char* forms[] = {"Some(Number(1))",  "Some(String(\"a\\\"b\\n\"))",
                           "Some(Bool(true))", "Some(Null)",
                           "Some(Array([2]))", "Some(Object({\"k\":\"v\"}))"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(rpc::debug_form(values.at("/" + std::to_string(i))), forms[i]);
    EXPECT_EQ(rpc::debug_form(values.at("/6")),
              "Some(String(\"" + std::string(256, 'x') + "\xe2\x80\xa6 (1048576 bytes)\"))");
    EXPECT_EQ(rpc::debug_form(values.at("/7")),
              "Some(Array([\"" + std::string(254, 'x') + "\xe2\x80\xa6 (1048580 bytes)))");
}

}  // namespace
