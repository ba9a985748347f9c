/*
 * Tests the request builder and the reader: exact envelope text, the kMaxDepth nesting limit,
 * typed access to values by pointer path, compact text and bounded excerpts, debug forms, and the
 * located errors of read_located, given by line and column without quoting the input. Several
 * tests reuse one Reader across reads and check, after each read, only what the latest text holds.
 */
#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "velmora_jsonrpc/jsonrpc.hpp"

namespace {

namespace rpc = velmora_jsonrpc;

// nested(2, "1") is [[1]]; with no inner text the innermost pair is empty, which the depth rule
// treats apart.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonRpcRequest, EnvelopeWithAndWithoutParams) {
    EXPECT_EQ(rpc::request(1, "statement_submit", nlohmann::json::array({"0x01"})),
              R"({"id":1,"jsonrpc":"2.0","method":"statement_submit","params":["0x01"]})");
    EXPECT_EQ(rpc::request(7, "chain_getBlockHash"),
              R"({"id":7,"jsonrpc":"2.0","method":"chain_getBlockHash"})");
    // The quote inside the method name comes out escaped, as the JSON library writes strings.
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
    // A hundred nested objects show that the limit counts objects as well as arrays.
    auto objects = read([] {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += R"({"a":)";
        return s + "1" + std::string(100, '}');
    }());
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().kind, rpc::Error::Kind::TooDeep);
    // A mebibyte of brackets on each side; the innermost pair is empty, but that excuses only one
    // level past the limit.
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
    // Each getter answers only inside its type's range: -3 has no unsigned form and 2^64 - 1 no
    // signed one.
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
    // An index with a leading zero finds nothing, though element 1 exists.
    EXPECT_FALSE(v.at("/result/a/01"));
    EXPECT_EQ(v.member("dup")->integer(), 2) << "a repeated key keeps its last value";
    EXPECT_EQ(v.at("/dup")->integer(), 2);
    // The seven members of result, s through a.
    EXPECT_EQ(v.member("result")->size(), 7u);
    EXPECT_STREQ(v.member("result")->kind_name(), "an object");
    EXPECT_FALSE(v.at("/result/s")->member("x")) << "a string has no members";

    // Every text breaks the grammar, each in its own way: no text, not JSON, unclosed, a trailing
    // comma, a bad UTF-8 byte, two values.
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
    // The excerpt's quoted part is kQuoteBytes long: the 12-byte prefix {"message":" plus
    // kQuoteBytes - 12 x's. The length adds that prefix and the closing quote and brace to the 8
    // MiB of x's.
    EXPECT_EQ(quoted, R"({"message":")" + std::string(rpc::kQuoteBytes - 12, 'x') +
                          "\xe2\x80\xa6 (" + std::to_string((8 << 20) + 14) + " bytes)");
    ASSERT_TRUE(reader.read("[\"" + std::string(9, 'a') + "\xc3\xa9\"]"));
    // With a 12-byte cap the first 11 bytes fit, but the two-byte character after them would end
    // at byte 13, so the cut falls before it; the whole text is 15 bytes.
    EXPECT_EQ(reader.root()->excerpt(12), "[\"" + std::string(9, 'a') + "\xe2\x80\xa6 (15 bytes)");

    // Nested to the limit, the text is written without recursion and reads back the same.
    const std::string deep = nested(rpc::kMaxDepth - 1, "{\"k\":[]}");
    // kMaxDepth - 1 arrays, then the object at the limit, leave the inner [] as the empty
    // container allowed one level past it.
    ASSERT_TRUE(reader.read(deep)) << deep;
    EXPECT_EQ(reader.root()->text(), deep);
}

TEST(JsonRpcReader, ViewsIntoTheLastText) {
    rpc::Reader reader;
    ASSERT_TRUE(reader.read(
        R"({"method":"statement_statement","params":{"result":{"data":{"statements":["0xab",1,"0xcd"]}}}})"));
    EXPECT_EQ(reader.string_at("/method"), "statement_statement");
    // An object is not a string, so string_at gives nothing.
    EXPECT_FALSE(reader.string_at("/params"));
    EXPECT_TRUE(reader.has("/params/result"));
    EXPECT_FALSE(reader.has("/params/nothing"));
    auto list = reader.strings_at("/params/result/data/statements");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0], "0xab");
    // A non-string entry leaves an empty slot instead of failing the list; a path that is not an
    // array fails the whole call.
    EXPECT_FALSE((*list)[1]);
    EXPECT_EQ((*list)[2], "0xcd");
    EXPECT_FALSE(reader.strings_at("/method"));
    EXPECT_EQ(reader.at("/params/result/data")->text(), R"({"statements":["0xab",1,"0xcd"]})");

    // A refused text leaves nothing to read; the reader keeps its limit for the next ones.
    ASSERT_FALSE(reader.read(nested(100)));
    // After the refused read even the root path finds nothing.
    EXPECT_FALSE(reader.has(""));
    // Leading whitespace and a 70000-byte string still read after a refusal.
    ASSERT_TRUE(reader.read(std::string(100000, ' ') + "[\"" + std::string(70000, 'a') + "\"]"));
    EXPECT_EQ(reader.strings_at("")->at(0)->size(), 70000u);
    EXPECT_EQ(reader.read(nested(rpc::kMaxDepth + 1, "0")).error().kind, rpc::Error::Kind::TooDeep);
}

// The debug form error texts quote a member by: every kind, and a node's megabyte cut to its
// first bytes and its length.
TEST(JsonRpcReply, DebugFormOfAMember) {
    // An absent member prints as None.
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
    // A long string keeps 256 bytes, then the marker and the length of its content; inside an
    // array the 254 x's follow [" so the quoted part is again 256 bytes, and 1048580 counts the
    // array's brackets and quotes.
    EXPECT_EQ(rpc::debug_form(values.at("/6")),
              "Some(String(\"" + std::string(256, 'x') + "\xe2\x80\xa6 (1048576 bytes)\"))");
    EXPECT_EQ(rpc::debug_form(values.at("/7")),
              "Some(Array([\"" + std::string(254, 'x') + "\xe2\x80\xa6 (1048580 bytes)))");
}

std::string error_of(std::string_view text) {
    // A reader built with ForSecrets gives the located error messages checked below.
    rpc::Reader reader{rpc::Reader::ForSecrets{}};
    auto read = reader.read_located(text);
    return read ? std::string("(read)") : read.error().message();
}

// A local file that is not JSON is described by line, column and kind, and nothing of it is
// quoted: a material file holds a mnemonic, and a paste across lines puts a raw line break in it.
TEST(JsonRpcReader, LocatedErrorsNameThePlaceAndQuoteNothing) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string big(1 << 20, 'w');
    // Columns are 1-based and count characters. Example: the first line feed follows 28 bytes of
    // {"mnemonic":"range bulb wood, so column 29; in the café case the backslash sits at byte 11,
    // but é takes two bytes, so column 11.
    const std::vector<Case> cases = {
        {"{\"mnemonic\":\"range bulb wood\nabout\"}",
         "parse error at line 1, column 29: control character U+000A inside a string (it must be "
         "written as an escape)"},
        {"{\"m\":\"" + big + "\nx\"}",
         "parse error at line 1, column 1048583: control character U+000A inside a string (it "
         "must be written as an escape)"},
        {"", "parse error at line 1, column 1: expected a value, found the end of the text"},
        {"{\"f\": \"x\"",
         "parse error at line 1, column 10: expected ',' or '}', found the end of "
         "the text"},
        {"{\n  \"mnemonic\": \"range bulb wood about\n",
         "parse error at line 2, column 37: "
         "control character U+000A inside a string "
         "(it must be written as an escape)"},
        {"{\"a\": \"secretword",
         "parse error at line 1, column 7: string without its closing "
         "quote"},
        {"{\"a\": 1,}",
         "parse error at line 1, column 9: expected a member name in double quotes "
         "after ','"},
        {"[1,]", "parse error at line 1, column 4: expected a value"},
        {"{\"a\" 1}", "parse error at line 1, column 6: expected ':' after the member name"},
        {"[1 2]", "parse error at line 1, column 4: expected ',' or ']'"},
        {"{\"a\":1} secretword", "parse error at line 1, column 9: text after the JSON value"},
        {"{\"a\": secretword}", "parse error at line 1, column 7: expected a value"},
        {"[nope]",
         "parse error at line 1, column 2: invalid literal (true, false and null are the "
         "words JSON has)"},
        {"[\"caf\xc3\xa9\", \"\\q\"]",
         "parse error at line 1, column 11: invalid escape in a "
         "string"},
        {"[\"\\ud800x\"]",
         "parse error at line 1, column 3: \\u escape of a high surrogate "
         "without a low one after it"},
        {"[\"\\udc00\"]",
         "parse error at line 1, column 3: \\u escape of a low surrogate without "
         "a high one before it"},
        {"[\"\\u12\"]",
         "parse error at line 1, column 3: \\u must be followed by four "
         "hexadecimal digits"},
        {"\"\xff\"", "parse error at line 1, column 2: invalid UTF-8"},
        {"\"\xed\xa0\x80\"", "parse error at line 1, column 2: invalid UTF-8"},  // a surrogate
        {"\"\xc0\xaf\"", "parse error at line 1, column 2: invalid UTF-8"},      // overlong
        {"[01]", "parse error at line 1, column 2: number with a leading zero"},
        {"[1.]", "parse error at line 1, column 2: invalid number"},
        {"[-]", "parse error at line 1, column 2: invalid number"},
        {"[2e+]", "parse error at line 1, column 2: invalid number"},
        // Integers the reader cannot hold in 64 bits are placed like any other fault.
        {"{\"amount\":\n 18446744073709551616}",
         "parse error at line 2, column 2: integer out of "
         "range (the limits are -2^63 and 2^64 - 1)"},
        {"[-9223372036854775809]",
         "parse error at line 1, column 2: integer out of range (the "
         "limits are -2^63 and 2^64 - 1)"},
        {"[123456789012345678901234567890]",
         "parse error at line 1, column 2: integer out of "
         "range (the limits are -2^63 and 2^64 - 1)"},
        {"[1e400]",
         "parse error at line 1, column 2: number out of range (beyond the largest "
         "floating-point value)"},
        {"[0.001e312]",
         "parse error at line 1, column 2: number out of range (beyond the largest "
         "floating-point value)"},
        {"[" + std::string(400, '9') + "e-50]",
         "parse error at line 1, column 2: number out of "
         "range (beyond the largest floating-point "
         "value)"},
        // Too deep, placed where the limit is passed: only an empty container may sit one level
        // deeper, and that whether the reader saw the depth or a bad byte first.
        {nested(200), "parse error at line 1, column 65: nested deeper than 64 levels"},
        {nested(rpc::kMaxDepth, "[1]"),
         "parse error at line 1, column 65: nested deeper than 64 "
         "levels"},
        {std::string(200, '[') + "\"\xff\"",
         "parse error at line 1, column 65: nested deeper "
         "than 64 levels"},
        {std::string(64, '[') + "\n [ ]\"\xff\"",
         "parse error at line 2, column 5: expected ',' "
         "or ']'"},
        // A byte-order mark is passed over, and only at the start.
        {"\xEF\xBB\xBF[1,]", "parse error at line 1, column 4: expected a value"},
        {" \xEF\xBB\xBF[]", "parse error at line 1, column 2: expected a value"},
    };
    // Besides the exact message, no word of the input may appear in it.
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        EXPECT_EQ(message, c.message) << c.text.substr(0, 80);
        EXPECT_EQ(message.find("secretword"), std::string::npos);
        EXPECT_EQ(message.find("wood"), std::string::npos);
    }
}

TEST(JsonRpcReader, LocatedReadTakesWhatTheReaderTakes) {
    const std::vector<std::string> good = {
        "\xEF\xBB\xBF{\"mnemonic\": \"range bulb wood about\"}\n",
        "[18446744073709551615, -9223372036854775808, 1e-400, 1.5E+3, -0, 0.0]",
        "[\"\\u0000\\ud83d\\ude00\\/\x7f caf\xc3\xa9 \xf4\x8f\xbf\xbf\"]",
        nested(rpc::kMaxDepth, "1"),
        nested(rpc::kMaxDepth, "[ ]"),
        nested(rpc::kMaxDepth - 1, "{\"a\": {}}"),
        " \t\r\n true ",
    };
    for (const auto& text : good) {
        rpc::Reader reader;
        auto read = reader.read_located(text);
        EXPECT_TRUE(read) << text << ": " << read.error().message();
    }
    rpc::Reader reader;
    // Here the mark takes no column and no value: the object after it is read whole.
    ASSERT_TRUE(reader.read_located("\xEF\xBB\xBF{\"a\": 1}"));
    EXPECT_EQ(reader.at("/a")->integer(), 1);
    // Node replies are read as they come: a mark there is no JSON.
    EXPECT_FALSE(reader.read("\xEF\xBB\xBF{}"));
}

// The reader counts an array's or object's entries in 24 bits; a larger one is counted anyway.
TEST(JsonRpcReply, SizeOfAnArrayPastTwentyFourBits) {
    // Two entries past 2^24, so a count kept only in 24 bits would read 2.
    const std::size_t n = (std::size_t{1} << 24) + 2;
    std::string text;
    text.reserve(2 * n + 1);
    text += '[';
    for (std::size_t i = 0; i < n; ++i) {
        text += '0';
        text += i + 1 < n ? ',' : ']';
    }
    rpc::Reader reader;
    ASSERT_TRUE(reader.read(text));
    EXPECT_EQ(reader.root()->size(), n);
    std::size_t visited = 0;
    // The callback returns true on every call, and all n entries must be visited.
    reader.root()->each([&](rpc::Value) { return ++visited, true; });
    EXPECT_EQ(visited, n);
    ASSERT_TRUE(reader.read("[[1,2,3],{\"a\":1,\"b\":2}]"));
    EXPECT_EQ(reader.root()->size(), 2u);
    EXPECT_EQ(reader.at("/0")->size(), 3u);
    EXPECT_EQ(reader.at("/1")->size(), 2u);
    // A scalar has size 0.
    EXPECT_EQ(reader.at("/1/a")->size(), 0u);
}

}  // namespace
