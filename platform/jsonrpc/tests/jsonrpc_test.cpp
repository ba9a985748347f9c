#include <gtest/gtest.h>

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

TEST(JsonRpcReply, NestingIsBounded) {
    // Exactly the limit reads; one more level, or a 2 MB document of nested arrays, is refused.
    auto at_limit = rpc::parse(nested(rpc::kMaxDepth, "1"));
    ASSERT_TRUE(at_limit) << at_limit.error().message();
    auto over = rpc::parse(nested(rpc::kMaxDepth + 1, "1"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, rpc::Error::Kind::TooDeep);
    EXPECT_EQ(over.error().message(), "JSON nested deeper than 64 levels");
    auto objects = rpc::parse([] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += R"({"a":)";
        return s + "1" + std::string(100, '}');
    }());
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().kind, rpc::Error::Kind::TooDeep);
    auto huge = rpc::parse(nested(1 << 20));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, rpc::Error::Kind::TooDeep);
    // Unbalanced, it is refused all the same.
    EXPECT_FALSE(rpc::parse(std::string(1 << 21, '[')));
}

TEST(JsonRpcReply, ValuesAndErrors) {
    auto v = rpc::parse(
        R"({"jsonrpc":"2.0","id":1,"result":{"s":"x\u00e9","n":-3,"u":18446744073709551615,"f":1.5,"b":true,"z":null,"a":[1,"2"]},"dup":1,"dup":2})");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ((*v)["result"]["s"], "x\xc3\xa9");
    EXPECT_EQ((*v)["result"]["n"].get<std::int64_t>(), -3);
    EXPECT_EQ((*v)["result"]["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ((*v)["result"]["f"].get<double>(), 1.5);
    EXPECT_TRUE((*v)["result"]["b"].get<bool>());
    EXPECT_TRUE((*v)["result"]["z"].is_null());
    EXPECT_EQ(rpc::compact((*v)["result"]["a"]), R"([1,"2"])");
    EXPECT_EQ((*v)["dup"], 2) << "a repeated key keeps its last value";

    for (std::string_view bad : {"", "not json", "{\"a\":1", "[1,]", "\"\xff\"", "{} {}"}) {
        auto r = rpc::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, rpc::Error::Kind::Syntax) << bad;
        EXPECT_FALSE(r.error().message().empty());
    }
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
    EXPECT_EQ(rpc::compact(*reader.value_at("/params/result/data")),
              R"({"statements":["0xab",1,"0xcd"]})");

    // A refused text leaves nothing to read; the reader keeps its limit for the next ones.
    ASSERT_FALSE(reader.read(nested(100)));
    EXPECT_FALSE(reader.has(""));
    ASSERT_TRUE(reader.read(std::string(100000, ' ') + "[\"" + std::string(70000, 'a') + "\"]"));
    EXPECT_EQ(reader.strings_at("")->at(0)->size(), 70000u);
    EXPECT_EQ(reader.read(nested(rpc::kMaxDepth + 1, "0")).error().kind, rpc::Error::Kind::TooDeep);
}

}  // namespace
